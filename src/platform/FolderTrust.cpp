/*
 * Climbs from a folder up to "/" and returns a message for the first one that fails the ownership
 * or permission rules, after refusing a path that differs from its resolved form.
 */
#include "platform/FolderTrust.h"

#include "platform/FileIo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string FolderTrustProblem(const std::string& folder) {
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return "Cartella \"" + folder + "\" non accessibile: " + SystemErrorText(errno);
    std::string path = resolved;
    std::string given = folder;
    // Otherwise "/opt/app/" would differ from the resolved "/opt/app" and be refused as a link;
    // the size check keeps "/" whole.
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    if (path != given)
        return "Il percorso della cartella \"" + folder +
               "\" passa per un collegamento simbolico o non è assoluto (" + path + ")";
    for (bool first = true;; first = false) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            return "Cartella \"" + path + "\" non accessibile: " + SystemErrorText(errno);
        if (!S_ISDIR(info.st_mode))
            return "\"" + path + "\" non è una cartella";
        if (info.st_uid != 0 && info.st_uid != geteuid())
            return "La cartella \"" + path + "\" appartiene a un altro utente (uid " +
                   std::to_string(info.st_uid) + "): chown root \"" + path + "\"";
        bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // The sticky bit excuses parents alone: /tmp with mode 1777 passes above "/tmp/run" but
        // fails when it is the folder asked about.
        if (othersWrite && (first || !(info.st_mode & S_ISVTX)))
            return "Altri utenti possono scrivere nella cartella \"" + path + "\": chmod go-w \"" + path +
                   "\"";
        if (path == "/")
            return {};
        std::string parent = FolderOf(path);
        path = parent.empty() ? "/" : parent;
    }
}

} // namespace platform
