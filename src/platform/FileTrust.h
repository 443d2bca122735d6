#pragma once

#include <string>
#include <sys/types.h>

// Whether a file or folder the updater trusts could have been changed by another user. The
// updater runs as root, so what it believes (its deployment settings, a CA certificate), the
// folder it runs from and every folder it writes in must belong to root or to the running user,
// and none may be writable by group or others. The rule is the one OpenSSH's StrictModes and
// sudo apply: a folder above them that others may write passes only with its sticky bit set, as
// /tmp has, since there nobody may rename or remove what another user made. Nothing here raises.
namespace platform {

struct TrustProblem {
    enum class Kind {
        None,
        Missing,          // no such file or folder (or a link to nothing)
        NotAFile,         // a folder, device or socket where a file is expected
        NotAFolder,       // a file where a folder is expected
        Link,             // a symbolic link where a folder root writes in is expected
        ForeignOwner,     // `path` belongs to another user
        WritableByOthers, // group or others may write `path`
    };
    Kind kind = Kind::None;
    std::string path;      // the file or folder the problem is about
    bool isFolder = false; // `path` is the folder that holds the file
    bool onTheWay = false; // `path` is a folder above the one checked, or the one it resolves to
    uid_t owner = 0;       // owner of `path`, for ForeignOwner
};

// A symbolic link is followed to the file it names; the folder of the link counts as well, since
// whoever may write there may swap the link, and so do the folders above both (as Named below).
TrustProblem CheckTrustedFile(const std::string& path);

enum class FolderUse {
    // Root writes in it or runs programs from it (the program folder, its scripts folder): the
    // folder and every folder on the way to it are real folders, a link among them is refused
    // with its name, and only its owner may write it.
    WrittenIn,
    // Named by a path that may pass through links (the folder a program was started from, a
    // settings store's folder): the folders of the path as named and of the path it resolves
    // to are judged alike.
    Named,
    // Holds the private folders of runs ($TMPDIR): as Named, and it may also be a folder that
    // others may write with its sticky bit set.
    Shared,
};

// The first folder, from "/" down to `folder` (made absolute against the current folder), that
// breaks the rule for that use; Kind::None when every one keeps it.
TrustProblem CheckTrustedFolder(const std::string& folder, FolderUse use);

// The Italian refusal of a folder: names the folder at fault and the command that puts it right.
// `subject` names the checked folder without article, "cartella del programma \"/opt/velmar\"".
std::string FolderRefusalText(const TrustProblem& problem, const std::string& subject);

} // namespace platform
