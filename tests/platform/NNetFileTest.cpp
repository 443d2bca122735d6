/*
 * Checks platform::EnumOpenFiles against real processes: FileHolder children open, lock or map
 * files in a temporary ProgramFolder, and the rows returned are compared with what those children
 * did. Enum wraps the plain call on this computer and expects it to succeed. InChild runs a body
 * in a fork, for steps that change the process beyond repair, and SambaHolder adds a TCP
 * connection on port 445 to a holder. Several tests need root and are skipped without it.
 */
#include "platform/NNetFile.h"
#include "platform/HostInfo.h"
#include "support/FileHolder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::EnumOpenFiles;
using platform::FileUserText;
using platform::PermFileRead;
using platform::PermFileWrite;
using platform::TNetFileInfo;
using platform::TNetFilesInfo;

namespace {

constexpr uid_t Nobody = 65534;
// Must be a user id without an account on the machine: the test of user names expects its number,
// as text, in place of a name.
constexpr uid_t NoPasswdEntry = 54321;

// Resolves symbolic links, since the tests compare paths as strings and a temporary folder reached
// through a link would otherwise differ from the path of the opened file. A path that can't be
// resolved comes back unchanged.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// Falls back to the number of the user id when it has no account, the same form the tests expect
// in UserName.
std::string MyUserName() {
    passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : std::to_string(geteuid());
}

// A program folder with a program, its settings, a library, a subfolder, and a file beside it.
struct ProgramFolder {
    ProgramFolder() {
        dir.Write("Velmar/VELMAR.EXE", "program");
        dir.Write("Velmar/Velmar.cfg", "settings");
        dir.Write("Velmar/libmoduli.so", std::string(4096, 'L'));
        dir.Write("Velmar/Moduli/readme.txt", "module");
        dir.Write("Velmar2/VELMAR.EXE", "another installation beside it");
        folder = Canonical(dir.File("Velmar"));
    }
    std::string File(const std::string& name) const { return folder + "/" + name; }

    TempDir dir;
    std::string folder;
};

TNetFilesInfo Enum(const std::string& basePath, const std::string& userName = "") {
    TNetFilesInfo files;
    EXPECT_EQ(EnumOpenFiles("", basePath, userName, files), platform::NetFileOk);
    return files;
}

// Runs `body` in a child process and gives what it returned as the child's exit code.
int InChild(const std::function<int()>& body) {
    // The child leaves through _exit, so it runs none of the exit handlers and doesn't flush
    // output buffers copied from the parent. An exit code keeps 8 bits, so the body should return
    // 0 to 255; -1 means the child didn't exit normally, for example killed by a signal.
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EnumOpenFiles, OneRowPerOpenerBelowTheFolderWithItsAccessAndLocks) {
    ProgramFolder velmar;
    FileHolder reader([&] {
        int fd = open(velmar.File("VELMAR.EXE").c_str(), O_RDONLY);
        flock(fd, LOCK_SH);
    });
    FileHolder writer([&] {
        int fd = open(velmar.File("Velmar.cfg").c_str(), O_WRONLY);
        // Two separate ranges, bytes 0 to 9 and 100 to 109, make two locks, hence the 2 expected
        // for this holder. Ranges that touch or overlap would be merged by the kernel into one.
        for (off_t start : {0, 100}) {
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = start;
            range.l_len = 10;
            fcntl(fd, F_SETLK, &range);
        }
    });
    FileHolder library(velmar.File("libmoduli.so"), FileHolder::How::MappedOnly);
    FileHolder sharedMapping([&] {
        int fd = open(velmar.File("Velmar.cfg").c_str(), O_RDWR);
        if (mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED)
            _exit(1);
        // The mapping outlives its descriptor, so this holder keeps the file open through the
        // mapping alone. Its row is expected with a negative Descriptor and, from the shared
        // writable mapping, both read and write permission.
        close(fd);
    });
    FileHolder browser(velmar.File("Moduli"));
    FileHolder secondReader(velmar.File("VELMAR.EXE"));
    FileHolder outside(velmar.dir.File("Velmar2/VELMAR.EXE"));
    int mine = open(velmar.File("VELMAR.EXE").c_str(), O_RDONLY); // this process is no other process

    // The trailing slash is deliberate: the base path must work with it here and without it in the
    // other tests.
    TNetFilesInfo files = Enum(velmar.folder + "/");
    close(mine);

    struct Row {
        pid_t pid;
        std::string path;
        uint32_t permissions;
        uint32_t locks;
        bool mapping;
    };
    std::vector<Row> expected = {
        {reader.Pid(), velmar.File("VELMAR.EXE"), PermFileRead, 1, false},
        {writer.Pid(), velmar.File("Velmar.cfg"), PermFileWrite, 2, false},
        {library.Pid(), velmar.File("libmoduli.so"), PermFileRead, 0, true},
        {sharedMapping.Pid(), velmar.File("Velmar.cfg"), PermFileRead | PermFileWrite, 0, true},
        {browser.Pid(), velmar.File("Moduli"), PermFileRead, 0, false},
        {secondReader.Pid(), velmar.File("VELMAR.EXE"), PermFileRead, 0, false},
    };
    ASSERT_EQ(files.size(), expected.size());
    for (const Row& row : expected) {
        SCOPED_TRACE(row.path + " held by " + std::to_string(row.pid));
        // Rows are matched by process id, because two holders have VELMAR.EXE open and two have
        // Velmar.cfg, so a path wouldn't tell them apart.
        auto found = std::find_if(files.begin(), files.end(),
                                  [&](const TNetFileInfo& file) { return file.ProcessId == row.pid; });
        ASSERT_NE(found, files.end());
        EXPECT_EQ(found->Path, row.path);
        EXPECT_EQ(found->Permissions, row.permissions);
        EXPECT_EQ(found->LockCount, row.locks);
        EXPECT_EQ(found->Descriptor < 0, row.mapping);
        EXPECT_EQ(found->UserName, MyUserName());
        EXPECT_EQ(found->Workstation, "");
    }
    // Numbers start at 1, so the row at index 0 has FileId 1.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].FileId, i + 1) << "instances numbered in order";

    EXPECT_EQ(Enum(velmar.dir.Path() + "/Velmar2").size(), 1u) << "a folder whose name starts alike is apart";
    // The extra one is the holder in Velmar2. The check is a lower bound because other processes
    // of the machine may add rows.
    EXPECT_GE(Enum("").size(), expected.size() + 1) << "no base path: every open file";
}

TEST(EnumOpenFiles, TheUserIsTheHoldersOwnerAndFiltersTheRows) {
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a holder's user needs root";
    ProgramFolder velmar;
    auto holderAs = [&](uid_t uid) {
        return std::make_unique<FileHolder>([&velmar, uid] {
            // Opened before the change of user: the descriptor stays open afterwards, so the test
            // doesn't depend on whether that user may reach the temporary folder.
            open(velmar.File("VELMAR.EXE").c_str(), O_RDONLY);
            if (setresuid(uid, uid, uid) != 0)
                _exit(1);
        });
    };
    auto asRoot = holderAs(0);
    auto asNobody = holderAs(Nobody);
    auto unnamed = holderAs(NoPasswdEntry);

    // A filter that matches nobody, as "nessuno", gives an empty list with a status of success,
    // which Enum checks.
    struct Case {
        std::string filter;
        std::vector<pid_t> holders;
        std::string userName;
    } cases[] = {
        {"nobody", {asNobody->Pid()}, "nobody"},
        {"root", {asRoot->Pid()}, "root"},
        {std::to_string(NoPasswdEntry), {unnamed->Pid()}, std::to_string(NoPasswdEntry)},
        {"nessuno", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        TNetFilesInfo files = Enum(velmar.folder, c.filter);
        ASSERT_EQ(files.size(), c.holders.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].ProcessId, c.holders[i]);
            EXPECT_EQ(files[i].UserName, c.userName);
        }
    }
    EXPECT_EQ(Enum(velmar.folder).size(), 3u);
}

TEST(EnumOpenFiles, OnlyThisComputerAnswers) {
    ProgramFolder velmar;
    FileHolder reader(velmar.File("VELMAR.EXE"));
    std::string host = platform::HostName();
    std::string upper = host;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // A name matches in any case, with two leading backslashes, or cut at its first dot. Without a
    // dot, find gives npos and substr keeps the whole name. The "-2" row shows that a name which
    // merely begins with the host's is refused.
    struct Case {
        std::string server;
        int32_t status;
    } cases[] = {
        {"", platform::NetFileOk},
        {"localhost", platform::NetFileOk},
        {host, platform::NetFileOk},
        {upper, platform::NetFileOk},
        {"\\\\" + host, platform::NetFileOk},
        {host.substr(0, host.find('.')), platform::NetFileOk},
        {"SERVER-SEDE", platform::NetFileBadServer},
        {"\\\\" + host + "-2", platform::NetFileBadServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        TNetFilesInfo files(2); // what a caller left in the list goes in every case
        EXPECT_EQ(EnumOpenFiles(c.server, velmar.folder, "", files), c.status);
        EXPECT_EQ(files.size(), c.status == platform::NetFileOk ? 1u : 0u);
    }
}

// When the processes cannot be read the answer is a failure, never "nothing is open".
TEST(EnumOpenFiles, AProcessTableThatCannotBeReadIsAFailureWithNoRows) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace and a change of user need root";
    ProgramFolder velmar;
    FileHolder reader(velmar.File("VELMAR.EXE"));
    // Gives the child's outcome as a number: 1 for unavailable, 2 for access denied, 99 for
    // another status, 100 when the preparation failed and 101 when rows were left. The list starts
    // with one row, so an untouched list shows up as 101. A child is used because the test process
    // couldn't take back its user or its mounts.
    auto statusIn = [&](const std::function<bool()>& prepare) {
        return InChild([&] {
            if (!prepare())
                return 100;
            TNetFilesInfo files(1);
            int32_t status = EnumOpenFiles("", velmar.folder, "", files);
            if (!files.empty())
                return 101;
            return status == platform::NetFileUnavailable    ? 1
                   : status == platform::NetFileAccessDenied ? 2
                                                             : 99;
        });
    };
    EXPECT_EQ(statusIn([] {
                  // Mounts are made private, recursively, before /proc is detached; with shared
                  // propagation the unmount could reach the rest of the machine.
                  return unshare(CLONE_NEWNS) == 0 &&
                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         umount2("/proc", MNT_DETACH) == 0;
              }),
              1)
        << "/proc not mounted";
    EXPECT_EQ(statusIn([] { return setresuid(Nobody, Nobody, Nobody) == 0; }), 2)
        << "without root the other users' processes stay hidden";
}

// A process of the file-sharing server that serves a workstation over a TCP connection.
struct SambaHolder {
    // Gives false when the file-sharing port is taken on this machine.
    bool Start(int family, const char* listenAddress, const char* clientAddress, const std::string& file,
               const char* title) {
        listener = socket(family, SOCK_STREAM, 0);
        int yes = 1;
        // Lets the next case bind port 445 again while connections of the previous one are still
        // winding down.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_storage address{};
        socklen_t length = Address(family, listenAddress, 445, address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0)
            return false;
        int clientFamily = std::string(clientAddress).find(':') == std::string::npos ? AF_INET : AF_INET6;
        client = socket(clientFamily, SOCK_STREAM, 0);
        length = Address(clientFamily, clientAddress, 445, address);
        // Connecting before anyone accepts works because the kernel completes the handshake into
        // the listen queue. The holder then finds the connection waiting and its accept doesn't
        // block.
        if (connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return false;
        int served = listener;
        holder = std::make_unique<FileHolder>(
            [served, file, title] {
                accept(served, nullptr, nullptr);
                close(served);
                // Sets the process name the kernel reports, which is cut to 15 characters;
                // "smbd[::1]" has 9. The "velmar" case has the same connection and differs by this
                // name, so it must get no workstation.
                prctl(PR_SET_NAME, title);
                open(file.c_str(), O_RDONLY);
            },
            FileHolder::Inherited::Kept);
        return true;
    }
    ~SambaHolder() {
        // The holder ends first, then the parent's sockets close. After a Start that gave up early
        // the holder is null and a descriptor may still be -1, for which close just returns an
        // error.
        holder.reset();
        close(client);
        close(listener);
    }
    // Fills the generic storage for the family and returns the length that bind and connect need.
    // The port is converted to network byte order.
    static socklen_t Address(int family, const char* text, uint16_t port, sockaddr_storage& address) {
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            inet_pton(AF_INET, text, &v4->sin_addr);
            return sizeof *v4;
        }
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, text, &v6->sin6_addr);
        return sizeof *v6;
    }

    int listener = -1, client = -1;
    std::unique_ptr<FileHolder> holder;
};

TEST(EnumOpenFiles, ASambaProcessNamesTheWorkstationItServes) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the file-sharing port needs root";
    struct Case {
        int family;
        const char* listenAddress;
        const char* clientAddress;
        const char* title;
        const char* workstation;
    } cases[] = {
        {AF_INET, "127.0.0.1", "127.0.0.1", "smbd", "127.0.0.1"},
        {AF_INET6, "::1", "::1", "smbd[::1]", "::1"},
        {AF_INET6, "::", "127.0.0.1", "smbd", "127.0.0.1"}, // a workstation on IPv4 to a dual-stack server
        {AF_INET, "127.0.0.1", "127.0.0.1", "velmar", ""},  // not the file-sharing server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.clientAddress);
        // Declared before samba, so it is destroyed after it: the holder is gone before its
        // folder. A new folder for each case also keeps the list to this case's one holder.
        ProgramFolder velmar;
        SambaHolder samba;
        if (!samba.Start(c.family, c.listenAddress, c.clientAddress, velmar.File("VELMAR.EXE"), c.title))
            GTEST_SKIP() << "port 445 is taken on this machine";
        TNetFilesInfo files = Enum(velmar.folder);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].Workstation, c.workstation);
        EXPECT_EQ(FileUserText(files[0]),
                  *c.workstation ? MyUserName() + " (" + c.workstation + ")" : MyUserName());
    }
}

} // namespace
