#include "platform/FileTrust.h"

#include "platform/FileIo.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// The owner or the permission bits of `path` that make it untrustworthy; None when it is sound.
// stickyPasses: a folder that group or others may write passes with its sticky bit set.
TrustProblem Judge(const std::string& path, const struct stat& info, bool isFolder,
                   bool stickyPasses = false) {
    TrustProblem problem;
    problem.path = path;
    problem.isFolder = isFolder;
    problem.owner = info.st_uid;
    if (info.st_uid != 0 && info.st_uid != geteuid())
        problem.kind = TrustProblem::Kind::ForeignOwner;
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(stickyPasses && (info.st_mode & S_ISVTX)))
        problem.kind = TrustProblem::Kind::WritableByOthers;
    return problem;
}

std::string FolderOrCurrent(const std::string& path) {
    std::string folder = FolderOf(path);
    return folder.empty() ? "." : folder;
}

// "/", "/a", "/a/b" for "/a/b" (empty and "." parts left out).
std::vector<std::string> FoldersOnTheWay(const std::string& absolute) {
    std::vector<std::string> folders = {"/"};
    std::string current;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t slash = absolute.find('/', start);
        if (slash == std::string::npos)
            slash = absolute.size();
        std::string part = absolute.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        current += "/" + part;
        folders.push_back(current);
    }
    return folders;
}

// Judges every folder from "/" down to `absolute`; sawLink tells that a link was passed through
// (for uses that follow links), so that the path it resolves to must be judged too.
TrustProblem JudgeTheWay(const std::string& absolute, FolderUse use, bool& sawLink) {
    std::vector<std::string> folders = FoldersOnTheWay(absolute);
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        bool last = i + 1 == folders.size();
        TrustProblem problem;
        problem.path = folder;
        problem.onTheWay = !last;
        struct stat info;
        if (lstat(folder.c_str(), &info) != 0) {
            problem.kind = TrustProblem::Kind::Missing;
            return problem;
        }
        if (S_ISLNK(info.st_mode)) {
            // The link's own folder was judged already: only a trusted user can have made it.
            if (use == FolderUse::WrittenIn) {
                problem.kind = TrustProblem::Kind::Link;
                return problem;
            }
            sawLink = true;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            problem.kind = TrustProblem::Kind::NotAFolder;
            return problem;
        }
        TrustProblem judged = Judge(folder, info, true, !last || use == FolderUse::Shared);
        judged.onTheWay = !last;
        if (judged.kind != TrustProblem::Kind::None)
            return judged;
    }
    return {};
}

} // namespace

TrustProblem CheckTrustedFile(const std::string& path) {
    TrustProblem missing;
    missing.path = path;
    missing.kind = TrustProblem::Kind::Missing;
    char resolved[PATH_MAX];
    struct stat file;
    if (!realpath(path.c_str(), resolved) || stat(resolved, &file) != 0)
        return missing;
    if (!S_ISREG(file.st_mode)) {
        TrustProblem notAFile = missing;
        notAFile.kind = TrustProblem::Kind::NotAFile;
        return notAFile;
    }
    TrustProblem problem = Judge(path, file, false);
    if (problem.kind != TrustProblem::Kind::None)
        return problem;

    // The folders above count too: whoever may rename one of them may put another file in place.
    std::vector<std::string> folders = {FolderOrCurrent(path)};
    if (FolderOf(resolved) != folders.front())
        folders.push_back(FolderOf(resolved));
    for (const std::string& folder : folders) {
        problem = CheckTrustedFolder(folder, FolderUse::Named);
        if (problem.kind == TrustProblem::Kind::Missing)
            return missing;
        if (problem.kind != TrustProblem::Kind::None) {
            problem.isFolder = true;
            return problem;
        }
    }
    return {};
}

TrustProblem CheckTrustedFolder(const std::string& folder, FolderUse use) {
    std::string absolute = !folder.empty() && folder[0] == '/' ? folder : CurrentFolder() + "/" + folder;
    bool sawLink = false;
    TrustProblem problem = JudgeTheWay(absolute, use, sawLink);
    if (problem.kind != TrustProblem::Kind::None || !sawLink)
        return problem;
    char resolved[PATH_MAX];
    if (!realpath(absolute.c_str(), resolved)) {
        problem.kind = TrustProblem::Kind::Missing;
        problem.path = folder;
        return problem;
    }
    problem = JudgeTheWay(resolved, use, sawLink);
    // The folder a link leads to is not the one named: the message names both.
    if (problem.kind != TrustProblem::Kind::None)
        problem.onTheWay = true;
    return problem;
}

std::string FolderRefusalText(const TrustProblem& problem, const std::string& subject) {
    using Kind = TrustProblem::Kind;
    const std::string quoted = "\"" + problem.path + "\"";
    // The entry at fault, when it is not the folder checked itself.
    const std::string onTheWay = quoted + ", sul percorso della " + subject + ",";
    const std::string folder = problem.onTheWay ? "La cartella " + onTheWay : "La " + subject;
    const std::string entry = problem.onTheWay ? onTheWay : "La " + subject;
    switch (problem.kind) {
    case Kind::None:
        return {};
    case Kind::Missing:
        return folder + " non esiste.";
    case Kind::NotAFile:
    case Kind::NotAFolder:
        return entry + " non è una cartella.";
    case Kind::Link:
        return entry +
               " è un collegamento simbolico, che l'aggiornamento non segue: al suo posto ci vuole una "
               "cartella. Correggere con: rm " +
               quoted + " && mkdir -m 755 " + quoted;
    case Kind::ForeignOwner:
        return folder + " appartiene a un altro utente (uid " + std::to_string(problem.owner) +
               ") e non viene usata: deve appartenere all'amministratore. Correggere con: chown root " +
               quoted;
    case Kind::WritableByOthers:
        return folder +
               " può essere modificata da altri utenti e non viene usata. Togliere il permesso di scrittura "
               "a "
               "gruppo e altri con: chmod go-w " +
               quoted;
    }
    return {};
}

} // namespace platform
