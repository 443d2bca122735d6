// Zip archives from the update server: an archive built from any entry names, modes and bytes,
// perhaps damaged afterwards and perhaps stopped midway, never makes the flat extraction write
// outside its folder, follow a link out of it, make a folder or leave a temporary file; an intact
// archive is extracted whole, each file holding the bytes of the last entry of its name, unless
// its names or kinds make it damaged; an extraction that does not end well changes nothing.
#include "FuzzSupport.h"
#include "platform/ZipArchive.h"

#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

const char kVictim[] = "untouched";
const char kOldProgram[] = "old";

struct Planned {
    std::string name;
    std::string bytes;
    bool hasUnixMode;
    uint32_t mode;
    bool deflate;
};

// Modes an archive may carry: a plain file, an executable with setuid, a link, a folder, any.
uint32_t PlannedMode(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return 0100644;
    case 1:
        return 0104755;
    case 2:
        return 0120777;
    case 3:
        return 040755;
    default:
        return input.ConsumeIntegral<uint16_t>();
    }
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteContents(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds the archive; false when libzip cannot write it. The buffers must live until zip_close.
bool BuildArchive(const std::string& path, const std::vector<Planned>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    Expect(archive != nullptr, "archivio creato");
    for (const Planned& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        Expect(source != nullptr, "sorgente della voce creata");
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
        if (index < 0) {
            zip_source_free(source); // a name libzip refuses, such as a second entry of one name
            continue;
        }
        if (entry.hasUnixMode)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, entry.mode << 16);
        else
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_DOS, 0x20);
        zip_set_file_compression(archive, index, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

// What each file entry is extracted as, with its bytes, as the archive's reader gives names; and
// the name of every file entry in the archive's order.
std::map<std::string, std::string> ExpectedFiles(const std::string& path,
                                                 std::vector<std::string>& fileNames) {
    std::map<std::string, std::string> files;
    fileNames.clear();
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    Expect(archive != nullptr, "l'archivio appena scritto si apre");
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        Expect(zip_stat_index(archive, i, 0, &stat) == 0, "la voce si legge");
        std::string name = stat.name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &system, &attributes);
        bool folder = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
                      (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFDIR);
        if (folder)
            continue;
        std::string bytes(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        Expect(file && zip_fread(file, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size()),
               "la voce appena scritta si legge");
        zip_fclose(file);
        std::string flatName = name.substr(name.find_last_of("/\\") + 1);
        files[flatName] = bytes;
        fileNames.push_back(flatName);
    }
    zip_discard(archive);
    return files;
}

// Every name below a folder, with its kind, for comparing before and after.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Lexically: fs::relative follows links, and would file the folder's link to the victim
        // under the victim's own name.
        std::string relative = entry.path().lexically_relative(root).string();
        if (entry.is_symlink())
            tree[relative] = "link:" + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[relative] = "folder";
        else
            tree[relative] = "file:" + Contents(entry.path());
    }
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    const std::string root = folder.Path();
    const std::string archivePath = root + "/update.zip", target = root + "/Velmar",
                      outside = root + "/outside";
    fs::create_directory(target);
    fs::create_directory(outside);
    WriteContents(outside + "/victim.txt", kVictim);
    WriteContents(target + "/old.exe", kOldProgram);
    fs::create_symlink("../outside/victim.txt", target + "/link");

    FuzzedDataProvider input(data, size);
    std::vector<Planned> planned(input.ConsumeIntegralInRange(0, 6));
    for (Planned& entry : planned) {
        entry.name = input.ConsumeRandomLengthString(40);
        entry.name.resize(std::strlen(entry.name.c_str())); // a zip name ends at its first NUL
        entry.bytes = input.ConsumeRandomLengthString(64);
        entry.hasUnixMode = input.ConsumeBool();
        entry.mode = PlannedMode(input);
        entry.deflate = input.ConsumeBool();
    }
    // libzip writes no file for an archive without entries.
    if (!BuildArchive(archivePath, planned) || !fs::exists(archivePath)) {
        folder.Clear();
        return 0;
    }
    std::vector<std::string> fileNames;
    std::map<std::string, std::string> expected = ExpectedFiles(archivePath, fileNames);

    int damages = input.ConsumeIntegralInRange(0, 3);
    if (damages > 0) {
        std::string bytes = Contents(archivePath);
        for (int i = 0; i < damages && !bytes.empty(); ++i)
            bytes[input.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1)] ^=
                static_cast<char>(input.ConsumeIntegralInRange(1, 255));
        WriteContents(archivePath, bytes);
    }
    int stopAfter = input.ConsumeIntegralInRange(0, 8); // pump calls before a stop; 0: never

    std::map<std::string, std::string> before = Tree(root);
    uint64_t lastDone = 0;
    int pumps = 0;
    platform::ZipHooks hooks;
    hooks.progress = [&](uint64_t done, uint64_t total) {
        Expect(done >= lastDone && done <= total, "l'avanzamento cresce fino al totale");
        lastDone = done;
    };
    hooks.pump = [&] { return stopAfter == 0 || ++pumps < stopAfter; };
    // Every file entry of the intact archive, each under its bare name in the folder, as a fetch
    // asks them; a damage may have taken some away.
    std::vector<platform::ZipTarget> targets;
    for (const std::string& name : fileNames)
        targets.push_back({name, target + "/" + name});
    platform::ZipResult extracted = platform::ExtractZipEntries(archivePath, targets, hooks);
    Expect(extracted.Done() || !extracted.error.empty(), "un'estrazione non riuscita dice perché");

    // Outside the folder nothing changes, and inside it there are only files.
    std::map<std::string, std::string> after = Tree(root);
    for (const auto& [name, kind] : before)
        if (name.rfind("Velmar/", 0) != 0 && (!after.count(name) || after[name] != kind))
            Fail("fuori dalla cartella " + Shown(name) + " non cambia");
    for (const auto& found : after) {
        const std::string& name = found.first;
        const std::string& kind = found.second;
        if (name.rfind("Velmar/", 0) != 0) {
            Expect(before.count(name) != 0,
                   [&] { return "nulla di nuovo fuori dalla cartella: " + Shown(name); });
            continue;
        }
        std::string file = name.substr(7);
        Expect(file.find('/') == std::string::npos && kind != "folder",
               [&] { return "nessuna cartella creata: " + Shown(name); });
        Expect(kind.rfind("link:", 0) != 0 || (file == "link" && kind == before["Velmar/link"]),
               [&] { return "nessun collegamento creato: " + Shown(name); });
        Expect(file.rfind(".rinnovo-part-", 0) != 0 || expected.count(file),
               [&] { return "nessun file temporaneo resta: " + Shown(name); });
        if (kind.rfind("file:", 0) == 0) {
            struct stat info;
            Expect(lstat((root + "/" + name).c_str(), &info) == 0 && (info.st_mode & 07000) == 0,
                   [&] { return "nessun bit setuid, setgid o sticky: " + Shown(name); });
        }
    }

    // Damaged, missing a file, stopped: nothing is replaced, nothing added.
    if (!extracted.Done())
        Expect(after == before,
               [&] { return "un'estrazione non riuscita non cambia nulla: " + extracted.error; });
    // An intact archive, not stopped, is extracted unless its names or kinds make it damaged.
    if (damages == 0 && stopAfter == 0)
        Expect(extracted.Done() || extracted.outcome == platform::ZipOutcome::Damaged,
               [&] { return "un archivio intatto si estrae: " + extracted.error; });
    if (damages == 0 && extracted.Done()) {
        Expect(extracted.files == fileNames.size(), "ogni voce estratta è contata");
        for (const auto& [name, bytes] : expected)
            if (after["Velmar/" + name] != "file:" + bytes)
                Fail("il file " + Shown(name) + " ha i byte della sua voce");
    }
    folder.Clear();
    return 0;
}
