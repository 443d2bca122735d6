#pragma once

#include <string>
#include <sys/types.h>

// Whether a file the updater trusts (its deployment settings, a CA certificate) could have been
// changed by another user. The updater runs as root, so the file, and the folder that holds it,
// must belong to root or to the running user, and neither may be writable by group or others.
// A symbolic link is followed to the file it names; the folder of the link counts as well, since
// whoever may write there may swap the link. Nothing here raises.
namespace platform {

struct TrustProblem {
    enum class Kind {
        None,
        Missing,         // no such file (or a link to nothing)
        NotAFile,        // a folder, device or socket
        ForeignOwner,    // `path` belongs to another user
        WritableByOthers // group or others may write `path`
    };
    Kind kind = Kind::None;
    std::string path;      // the file or folder the problem is about
    bool isFolder = false; // `path` is the folder that holds the file
    uid_t owner = 0;       // owner of `path`, for ForeignOwner
};

TrustProblem CheckTrustedFile(const std::string& path);

} // namespace platform
