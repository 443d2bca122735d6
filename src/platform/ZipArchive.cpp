#include "platform/ZipArchive.h"

#include "platform/DescriptorWrites.h"
#include "platform/FileIo.h"

#include <zip.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

constexpr size_t ChunkSize = 64 * 1024;
constexpr mode_t DefaultFileMode = 0644;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryHandle = std::unique_ptr<zip_file_t, ZipFileClose>;

// libzip's own texts are English; the ones an operator may meet are given in Italian.
std::string ZipErrorText(const zip_error_t* error) {
    int system = zip_error_code_system(error);
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
        return "non è un archivio zip";
    case ZIP_ER_INCONS:
        return "archivio incoerente o troncato";
    case ZIP_ER_CRC:
        return "errore CRC, dati danneggiati";
    case ZIP_ER_ZLIB:
        return "dati compressi danneggiati";
    case ZIP_ER_EOF:
        return "fine inattesa dei dati";
    case ZIP_ER_COMPNOTSUPP:
        return "metodo di compressione non supportato";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return "voce cifrata, non leggibile";
    case ZIP_ER_NOENT:
        return "file inesistente";
    case ZIP_ER_MEMORY:
        return "memoria insufficiente";
    case ZIP_ER_CANCELLED:
        return "operazione interrotta";
    default:
        if (zip_error_system_type(error) == ZIP_ET_SYS && system != 0)
            return SystemErrorText(system);
        return zip_error_strerror(const_cast<zip_error_t*>(error));
    }
}

std::string ZipErrorText(int zipErrorCode) {
    zip_error_t error;
    zip_error_init_with_code(&error, zipErrorCode);
    std::string text = ZipErrorText(&error);
    zip_error_fini(&error);
    return text;
}

ZipResult Failed(const std::string& error, size_t files) {
    return {ZipOutcome::Failed, error, files};
}

ZipResult Damaged(const std::string& error) {
    return {ZipOutcome::Damaged, error, 0};
}

ZipResult Refused(const std::string& error, size_t files) {
    return {ZipOutcome::Refused, error, files};
}

ZipResult Stopped(size_t files) {
    return {ZipOutcome::Stopped, "operazione interrotta", files};
}

std::string ArchiveError(const std::string& archivePath, const std::string& detail) {
    return "archivio \"" + archivePath + "\" non valido: " + detail;
}

std::string EntryError(const std::string& name, const std::string& detail) {
    return "voce \"" + name + "\" dell'archivio: " + detail;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// One entry as read from the central directory.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;     // as stored
    std::string flatName; // what it is extracted as; empty for a folder entry
    zip_uint64_t size = 0;
    bool hasTime = false;
    time_t time = 0;
    mode_t permissions = 0; // from the Unix mode, 0 when the entry has none
};

// Reads and checks every entry's name, kind and size before any data.
bool ReadDirectory(zip_t* archive, std::vector<Entry>& entries, uint64_t& total, std::string& error) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            error = EntryError(std::to_string(i + 1), ZipErrorText(zip_get_error(archive)));
            return false;
        }
        Entry entry;
        entry.index = i;
        entry.name = stat.name;
        entry.size = stat.size;
        entry.hasTime = stat.valid & ZIP_STAT_MTIME;
        entry.time = stat.mtime;

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        mode_t unixMode = 0;
        if (zip_file_get_external_attributes(archive, i, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX)
            unixMode = attributes >> 16;
        mode_t type = unixMode & S_IFMT;
        bool folder = (!entry.name.empty() && IsSeparator(entry.name.back())) || type == S_IFDIR;
        if (folder) {
            entries.push_back(entry);
            continue;
        }
        // A link or device entry written out as a plain file would not be the file it names.
        if (type != 0 && type != S_IFREG) {
            error = EntryError(entry.name, "non è un file normale");
            return false;
        }
        size_t cut = entry.name.size();
        while (cut > 0 && !IsSeparator(entry.name[cut - 1]))
            --cut;
        entry.flatName = entry.name.substr(cut);
        if (entry.flatName.empty() || entry.flatName == "." || entry.flatName == "..") {
            error = EntryError(entry.name, "nome di file non valido");
            return false;
        }
        entry.permissions = unixMode & 0777;
        total += entry.size;
        entries.push_back(entry);
    }
    return true;
}

bool OpenArchive(const std::string& archivePath, ArchiveHandle& archive, std::string& error) {
    // libzip takes an empty file for an empty archive; a download that brought no bytes is none.
    struct stat info;
    if (stat(archivePath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
        error = ArchiveError(archivePath, "file vuoto, non è un archivio zip");
        return false;
    }
    int code = 0;
    archive.reset(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        error = ArchiveError(archivePath, ZipErrorText(code));
        return false;
    }
    return true;
}

// Counts the bytes of a pass and calls the hooks.
class Pass {
public:
    Pass(const ZipHooks& hooks, uint64_t total) : m_hooks(hooks), m_total(total) {}

    void Add(uint64_t bytes) {
        m_done += bytes;
        if (m_hooks.progress)
            m_hooks.progress(m_done, m_total);
    }
    // False when the pump asks to stop.
    bool Pump() const { return !m_hooks.pump || m_hooks.pump(); }

private:
    const ZipHooks& m_hooks;
    uint64_t m_total;
    uint64_t m_done = 0;
};

// Damaged: the archive's side (its data cannot be read, or is not what its headers say);
// Failed: this side (a file that cannot be written).
enum class ReadOutcome { Done, Damaged, Failed, Stopped, Refused };

// Streams one entry through `sink` in chunks, and through `check` when there is one; libzip
// checks the CRC when the end is read, the check has its say after that.
template <typename Sink>
ReadOutcome ReadEntry(zip_t* archive, const Entry& entry, std::vector<char>& buffer, Pass& pass,
                      ZipEntryCheck* check, Sink sink, std::string& error) {
    EntryHandle file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        error = EntryError(entry.name, ZipErrorText(zip_get_error(archive)));
        return ReadOutcome::Damaged;
    }
    zip_uint64_t read = 0;
    for (;;) {
        zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            error = EntryError(entry.name, ZipErrorText(zip_file_get_error(file.get())));
            return ReadOutcome::Damaged;
        }
        if (got == 0)
            break;
        read += got;
        if (read > entry.size) {
            error = EntryError(entry.name, "dimensione diversa da quella dichiarata");
            return ReadOutcome::Damaged;
        }
        if (!sink(buffer.data(), static_cast<size_t>(got)))
            return ReadOutcome::Failed;
        if (check)
            check->Add(buffer.data(), static_cast<size_t>(got));
        pass.Add(got);
        if (!pass.Pump())
            return ReadOutcome::Stopped;
    }
    if (read != entry.size) {
        error = EntryError(entry.name, "dimensione diversa da quella dichiarata");
        return ReadOutcome::Damaged;
    }
    if (check && !check->Passes(error))
        return ReadOutcome::Refused;
    return ReadOutcome::Done;
}

// The permission mask of this process, applied to modes taken from an archive as open(2) would.
mode_t ProcessUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The temporary files of an extraction: the prefix and six random characters.
constexpr std::string_view PartPrefix = ".rinnovo-part-";
constexpr size_t PartNameLength = PartPrefix.size() + 6;

// A temporary file beside its target, removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& folder)
        : m_path(folder + "/" + std::string(PartPrefix) + "XXXXXX") {
        m_fd = mkostemp(m_path.data(), O_CLOEXEC);
    }
    ~TemporaryFile() {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_renamed)
            unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

    bool Write(const char* data, size_t size) {
        if (!WriteWhole(m_fd, data, size))
            return false;
        m_size += size;
        // The disk is given the bytes as they come, not all at the flush: it writes them while
        // the next ones are read, and the flush before the rename waits for little. Only a
        // start: whether the bytes reached the disk is the flush's to say.
        if (m_size - m_handedOn >= WritebackStep) {
            sync_file_range(m_fd, m_handedOn, m_size - m_handedOn, SYNC_FILE_RANGE_WRITE);
            m_handedOn = m_size;
        }
        return true;
    }

    // The bytes are on the disk and the descriptor is let go; the file stays until renamed.
    bool SyncAndClose() {
        int fd = m_fd;
        m_fd = -1;
        if (fsync(fd) != 0) {
            int code = errno;
            close(fd);
            errno = code;
            return false;
        }
        return close(fd) == 0;
    }

    bool RenameTo(const std::string& target) {
        if (rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_renamed = true;
        return true;
    }

private:
    static constexpr off_t WritebackStep = 8 * 1024 * 1024;

    std::string m_path;
    int m_fd = -1;
    bool m_renamed = false;
    off_t m_size = 0;     // written so far
    off_t m_handedOn = 0; // of which the disk was asked to write
};

std::string FolderOfPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// An extraction that was killed (the process, or the machine) left its temporary files: they
// would only take up the disk.
void RemoveLeftoverPartFiles(const std::string& folder) {
    DIR* entries = opendir(folder.c_str());
    if (!entries)
        return;
    while (const dirent* entry = readdir(entries)) {
        std::string_view name = entry->d_name;
        if (name.size() != PartNameLength || name.substr(0, PartPrefix.size()) != PartPrefix)
            continue;
        std::string path = folder + "/" + std::string(name);
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            unlink(path.c_str());
    }
    closedir(entries);
}

namespace {

// What went wrong with a file on this side: the text, and the system's error number.
struct LocalFailure {
    std::string& error;
    int& systemError;

    ReadOutcome Writing(const std::string& target, int code) const {
        error = "impossibile scrivere \"" + target + "\": " + SystemErrorText(code);
        systemError = code;
        return ReadOutcome::Failed;
    }
};

// Writes the entry into a temporary file beside each target that asked for it (one, as a rule),
// complete with its mode, owner and time and flushed to the disk; the targets themselves are not
// touched. An entry no target asked for is read all the same: the pass tests the whole archive.
ReadOutcome WriteEntry(zip_t* archive, const Entry& entry, const std::vector<ZipTarget>& targets,
                       const std::vector<size_t>& asking, mode_t umaskBits, std::vector<char>& buffer,
                       Pass& pass, ZipEntryCheck* check, const LocalFailure& failure,
                       std::vector<std::unique_ptr<TemporaryFile>>& written) {
    struct Destination {
        const std::string& path;
        bool replacing = false; // a file whose owner and mode the new one keeps
        struct stat old {};
        std::unique_ptr<TemporaryFile> file = {};
    };
    std::vector<Destination> destinations;
    destinations.reserve(asking.size());
    for (size_t target : asking) {
        Destination& destination = destinations.emplace_back(Destination{targets[target].path});
        // Looked at without following a link: a link in the file's place is replaced by a file
        // of its own, as a new file is, and what it points to stays as it was.
        bool exists = lstat(destination.path.c_str(), &destination.old) == 0;
        if (exists && S_ISDIR(destination.old.st_mode))
            return failure.Writing(destination.path, EISDIR);
        destination.replacing = exists && S_ISREG(destination.old.st_mode);
        destination.file = std::make_unique<TemporaryFile>(FolderOfPath(destination.path));
        if (!destination.file->IsOpen())
            return failure.Writing(destination.path, errno);
    }
    ReadOutcome read = ReadEntry(
        archive, entry, buffer, pass, check,
        [&](const char* data, size_t size) {
            for (Destination& destination : destinations)
                if (!destination.file->Write(data, size)) {
                    failure.Writing(destination.path, errno);
                    return false;
                }
            return true;
        },
        failure.error);
    if (read != ReadOutcome::Done)
        return read;

    for (size_t i = 0; i < destinations.size(); ++i) {
        Destination& destination = destinations[i];
        TemporaryFile& temporary = *destination.file;
        mode_t mode = entry.permissions ? entry.permissions & ~umaskBits : DefaultFileMode;
        if (destination.replacing) {
            mode = destination.old.st_mode & 07777;
            // Only root may give a file away; otherwise the new copy stays ours.
            if (fchown(temporary.Fd(), destination.old.st_uid, destination.old.st_gid) != 0 && errno != EPERM)
                return failure.Writing(destination.path, errno);
        }
        if (fchmod(temporary.Fd(), mode) != 0)
            return failure.Writing(destination.path, errno);
        if (entry.hasTime) {
            struct timespec times[2] = {{entry.time, 0}, {entry.time, 0}};
            if (futimens(temporary.Fd(), times) != 0)
                return failure.Writing(destination.path, errno);
        }
        if (!temporary.SyncAndClose())
            return failure.Writing(destination.path, errno);
        written[asking[i]] = std::move(destination.file);
    }
    return ReadOutcome::Done;
}

bool ReadArchive(const std::string& archivePath, ArchiveHandle& archive, std::vector<Entry>& entries,
                 uint64_t& total, std::string& error) {
    return OpenArchive(archivePath, archive, error) && ReadDirectory(archive.get(), entries, total, error);
}

std::string BareName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct CreateState {
    const ZipHooks& hooks;
    uint64_t total;
    bool stopped = false;
};

void OnWriteProgress(zip_t*, double fraction, void* state) {
    auto* create = static_cast<CreateState*>(state);
    if (create->hooks.progress)
        create->hooks.progress(static_cast<uint64_t>(fraction * create->total), create->total);
}

int OnWriteCancel(zip_t*, void* state) {
    auto* create = static_cast<CreateState*>(state);
    if (create->hooks.pump && !create->hooks.pump())
        create->stopped = true;
    return create->stopped ? 1 : 0;
}

} // namespace

ZipResult ExtractZipEntries(const std::string& archivePath, const std::vector<ZipTarget>& targets,
                            const ZipHooks& hooks) {
    ZipResult result;
    ArchiveHandle archive;
    std::vector<Entry> entries;
    uint64_t total = 0;
    if (!ReadArchive(archivePath, archive, entries, total, result.error))
        return Damaged(result.error);

    std::unordered_map<std::string, size_t> byName; // a later entry of a name wins
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].flatName.empty())
            byName[entries[i].flatName] = i;
    std::vector<std::vector<size_t>> asking(entries.size()); // the targets of each entry
    for (size_t i = 0; i < targets.size(); ++i) {
        auto found = byName.find(targets[i].entryName);
        if (found == byName.end()) {
            ZipResult missing{ZipOutcome::Missing,
                              ArchiveError(archivePath, "manca il file \"" + targets[i].entryName + "\"")};
            missing.missingEntry = targets[i].entryName;
            return missing;
        }
        asking[found->second].push_back(i);
    }

    // One pass reads every entry, tests it and writes the ones asked for beside their targets;
    // only when every entry passed are they all put in place: a damaged or refused entry, a full
    // disk or a stop on the way replaces nothing.
    Pass pass(hooks, total);
    std::vector<char> buffer(ChunkSize);
    mode_t umaskBits = ProcessUmask();
    LocalFailure failure{result.error, result.systemError};
    std::set<std::string> folders;
    for (const ZipTarget& target : targets)
        folders.insert(FolderOfPath(target.path));
    for (const std::string& folder : folders)
        RemoveLeftoverPartFiles(folder);
    std::vector<std::unique_ptr<TemporaryFile>> written(targets.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!pass.Pump())
            return Stopped(0);
        const Entry& entry = entries[i];
        if (entry.flatName.empty())
            continue;
        std::unique_ptr<ZipEntryCheck> check = hooks.checkEntry ? hooks.checkEntry(entry.flatName) : nullptr;
        switch (WriteEntry(archive.get(), entry, targets, asking[i], umaskBits, buffer, pass, check.get(),
                           failure, written)) {
        case ReadOutcome::Done:
            break;
        case ReadOutcome::Damaged:
            return Damaged(result.error);
        case ReadOutcome::Failed:
            return {ZipOutcome::Failed, result.error, 0, result.systemError};
        case ReadOutcome::Refused:
            return Refused(result.error, 0);
        case ReadOutcome::Stopped:
            return Stopped(0);
        }
    }
    if (hooks.beforeReplace) {
        std::vector<ZipReplacement> replacements;
        for (size_t i = 0; i < targets.size(); ++i)
            replacements.push_back({targets[i].path, targets[i].entryName, written[i]->Path()});
        if (!hooks.beforeReplace(replacements, result.error))
            return {ZipOutcome::Failed, result.error, 0};
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!written[i]->RenameTo(targets[i].path)) {
            int code = errno;
            result.error = "impossibile sostituire \"" + targets[i].path + "\": " + SystemErrorText(code);
            return {ZipOutcome::Failed, result.error, result.files, code};
        }
        ++result.files;
    }
    return result;
}

ZipResult ListZipFiles(const std::string& archivePath, std::vector<std::string>& fileNames) {
    fileNames.clear();
    ArchiveHandle archive;
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::string error;
    if (!ReadArchive(archivePath, archive, entries, total, error))
        return Damaged(error);
    for (const Entry& entry : entries)
        if (!entry.flatName.empty())
            fileNames.push_back(entry.flatName);
    return {};
}

ZipResult CreateOneFileZip(const std::string& sourceFile, const std::string& archivePath, ZipMethod method,
                           const ZipHooks& hooks) {
    struct stat info;
    if (stat(sourceFile.c_str(), &info) != 0)
        return Failed("file \"" + sourceFile + "\" non leggibile: " + SystemErrorText(errno), 0);
    if (!S_ISREG(info.st_mode))
        return Failed("\"" + sourceFile + "\" non è un file", 0);

    auto creationError = [&](const std::string& detail) {
        return Failed("impossibile creare l'archivio \"" + archivePath + "\": " + detail, 0);
    };
    int code = 0;
    // libzip writes a temporary file beside the archive and renames it at zip_close.
    ArchiveHandle archive(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive)
        return creationError(ZipErrorText(code));
    zip_source_t* source = zip_source_file(archive.get(), sourceFile.c_str(), 0, 0);
    if (!source)
        return creationError(ZipErrorText(zip_get_error(archive.get())));
    zip_int64_t index = zip_file_add(archive.get(), BareName(sourceFile).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return creationError(ZipErrorText(zip_get_error(archive.get())));
    }
    zip_int32_t compression = method == ZipMethod::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(archive.get(), index, compression, 0) != 0)
        return creationError(ZipErrorText(zip_get_error(archive.get())));

    CreateState state{hooks, static_cast<uint64_t>(info.st_size)};
    zip_register_progress_callback_with_state(archive.get(), 0.0, OnWriteProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive.get(), OnWriteCancel, nullptr, &state);
    if (zip_close(archive.get()) != 0) {
        if (state.stopped)
            return Stopped(0);
        return creationError(ZipErrorText(zip_get_error(archive.get())));
    }
    (void)archive.release(); // zip_close has freed it
    return {ZipOutcome::Done, {}, 1};
}

} // namespace platform
