/*
 * Builds the list of files that processes hold open, one row for each descriptor or mapping that
 * passes the filters. EnumOpenFiles checks the server name, brings the folder filter to its
 * canonical form, then lets VisitHeldFiles call back for each held file. The callback finds the
 * holding process in a map that lives for one call and is filled through ReadHolder, and adds its
 * row to a local list. The caller's list receives the rows only after a complete scan.
 */
#include "platform/NNetFile.h"

#include "platform/HostInfo.h"
#include "platform/ProcessFiles.h"
#include "platform/SambaClients.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <utility>

namespace platform {
namespace {

// tolower takes values in the unsigned char range; a negative char, as in an accented UTF-8 name,
// would be undefined behaviour.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsThisComputer(const std::string& serverName) {
    // For a name of backslashes alone find_first_not_of gives npos; min brings that back to the
    // size, so substr yields an empty name instead of throwing.
    std::string name =
        Lower(serverName.substr(std::min(serverName.find_first_not_of('\\'), serverName.size())));
    if (name.empty() || name == "localhost")
        return true;
    std::string host = Lower(HostName());
    // The host "pc1.lan" is matched by "pc1.lan" and by "pc1"; without a dot, find gives npos and
    // substr keeps the whole name.
    return !host.empty() && (name == host || name == host.substr(0, host.find('.')));
}

// The folder as the kernel names the files below it: links resolved, no trailing separator.
std::string CanonicalFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    // A folder that realpath cannot resolve, for example a missing one, is compared as it was
    // written.
    std::string canonical = realpath(folder.c_str(), resolved) ? resolved : folder;
    while (canonical.size() > 1 && canonical.back() == '/')
        canonical.pop_back();
    return canonical;
}

// The prefix must end at a separator: for "/srv/app" the path "/srv/app/a" passes and
// "/srv/app2/a" does not. "/" is handled apart because it already ends in its separator.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string UserNameOf(unsigned uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

struct Holder {
    bool known = false; // false when the process ended before it could be read
    std::string userName, programName, workstation;
};

Holder ReadHolder(int processId) {
    Holder holder;
    std::string base = "/proc/" + std::to_string(processId);
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // "Uid:" real, effective, saved, file-system: the effective one opened the files
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            unsigned real = 0, effective = 0;
            if (ids >> real >> effective) {
                holder.userName = UserNameOf(effective);
                holder.known = true;
            }
        }
    }
    std::ifstream comm(base + "/comm");
    std::getline(comm, holder.programName);
    // Needs the name read from comm just above.
    if (holder.known && IsSambaProcess(processId, holder.programName))
        holder.workstation = SambaWorkstation(processId);
    return holder;
}

uint32_t AccessOf(int flags) {
    // Tested before the access mode, which for such a descriptor would read as O_RDONLY.
    if (flags & O_PATH)
        return 0; // a descriptor that only names the file
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        return PermFileRead;
    case O_WRONLY:
        return PermFileWrite;
    default:
        return PermFileRead | PermFileWrite;
    }
}

} // namespace

int32_t EnumOpenFiles(const std::string& serverName, const std::string& basePath, const std::string& userName,
                      TNetFilesInfo& files) {
    files.clear();
    if (!IsThisComputer(serverName))
        return NetFileBadServer;
    const std::string folder = basePath.empty() ? std::string() : CanonicalFolder(basePath);
    // Each process is read once, however many files it holds; a failed reading is remembered too.
    std::map<int, Holder> holders;
    TNetFilesInfo found;
    ProcessScan scan = VisitHeldFiles([&](const HeldFile& held) {
        // Tested before the holder is looked up, so a process with no file in the folder costs no
        // reading of its status.
        if (!folder.empty() && !IsAtOrBelow(held.path, folder))
            return true;
        auto known = holders.find(held.processId);
        if (known == holders.end())
            known = holders.emplace(held.processId, ReadHolder(held.processId)).first;
        const Holder& holder = known->second;
        if (!holder.known || (!userName.empty() && holder.userName != userName))
            return true;
        TNetFileInfo file;
        if (held.descriptor >= 0) {
            DescriptorInfo descriptor = ReadDescriptorInfo(held.processId, held.descriptor);
            if (!descriptor.known)
                return true; // closed meanwhile
            file.Permissions = AccessOf(descriptor.flags);
            file.LockCount = descriptor.locks;
        } else {
            file.Permissions = PermFileRead | (held.sharedWritableMapping ? PermFileWrite : 0);
        }
        // Counts only the rows kept: the first is 1, and a file filtered out leaves no gap.
        file.FileId = static_cast<uint32_t>(found.size() + 1);
        file.Path = held.path;
        file.UserName = holder.userName;
        file.ProcessId = held.processId;
        file.Descriptor = held.descriptor;
        file.ProgramName = holder.programName;
        file.Workstation = holder.workstation;
        found.push_back(std::move(file));
        return true;
    });
    switch (scan) {
    case ProcessScan::Unavailable:
        return NetFileUnavailable;
    case ProcessScan::AccessDenied:
        return NetFileAccessDenied;
    case ProcessScan::Complete:
        break;
    }
    files = std::move(found);
    return NetFileOk;
}

std::string FileUserText(const TNetFileInfo& file) {
    return file.Workstation.empty() ? file.UserName : file.UserName + " (" + file.Workstation + ")";
}

} // namespace platform
