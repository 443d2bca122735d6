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
TrustProblem Judge(const std::string& path, const struct stat& info, bool isFolder) {
    TrustProblem problem;
    problem.path = path;
    problem.isFolder = isFolder;
    problem.owner = info.st_uid;
    if (info.st_uid != 0 && info.st_uid != geteuid())
        problem.kind = TrustProblem::Kind::ForeignOwner;
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        problem.kind = TrustProblem::Kind::WritableByOthers;
    return problem;
}

std::string FolderOrCurrent(const std::string& path) {
    std::string folder = FolderOf(path);
    return folder.empty() ? "." : folder;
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

    std::vector<std::string> folders = {FolderOrCurrent(path)};
    if (FolderOf(resolved) != folders.front())
        folders.push_back(FolderOf(resolved));
    for (const std::string& folder : folders) {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0)
            return missing;
        problem = Judge(folder, info, true);
        if (problem.kind != TrustProblem::Kind::None)
            return problem;
    }
    return {};
}

} // namespace platform
