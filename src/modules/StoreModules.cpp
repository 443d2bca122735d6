/*
 * Brings the database's table of program modules into line with the files in the program folder.
 * Run puts the extra files named in an ini file in front of the caller's records, then passes the
 * records one by one to StoreOne inside a single transaction, committed at the end. StoreOne skips
 * a record whose stored name, size and time already match, and otherwise writes the file's bytes
 * together with a zipped copy. The caller's vector is used up as the work proceeds.
 */
#include "modules/StoreModules.h"

#include "common/CommaText.h"
#include "common/IniFile.h"
#include "common/NameValueList.h"
#include "common/Numbers.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "database/ScopedTransaction.h"
#include "platform/FileIo.h"
#include "platform/FileProbes.h"
#include "platform/ZipArchive.h"
#include "programs/DownloadDecision.h"
#include "programs/ListingEntry.h"
#include "programs/ZipProgress.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using platform::firebird::ParamStyle;
using platform::firebird::ResultSet;
using platform::firebird::Statement;

// An extra file's id is this base plus its place in the ini list, so the third entry gets 10003.
constexpr int32_t ExtraFileBase = 10000;

// Kinds of file whose content is compressed already: zipping them again only costs time.
constexpr std::array<const char*, 10> StoredExtensions = {".zip", ".gz",  ".rar", ".cab", ".jar",
                                                          ".jpg", ".png", ".gif", ".mp3", ".avi"};

// An empty folder stays empty instead of becoming "/", so ModulePath("", name) leaves a relative
// name relative.
std::string WithSeparator(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// A module's name is relative to the program folder; the suite writes Windows separators.
std::string ModulePath(const std::string& folder, const std::string& name) {
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    return WithSeparator(folder) + relative;
}

// Names come from the server's catalogue and from an ini file that users of the share may edit:
// a module must be a file of the program folder, not one a path or a link leads elsewhere to.
bool StaysInside(const std::string& folder, const std::string& name) {
    // Joined to an empty folder, an absolute name stays absolute and can be refused below.
    std::filesystem::path relative = std::filesystem::path(ModulePath("", name));
    if (name.empty() || relative.is_absolute())
        return false;
    // Any ".." is refused, even in a name such as "a/../b.dll" that would end up inside the
    // folder.
    for (const auto& part : relative)
        if (part == "..")
            return false;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::error_code error;
    // weakly_canonical resolves links in the part of a path that exists, so a link is judged by
    // where it leads.
    std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
    std::filesystem::path target = std::filesystem::weakly_canonical(ModulePath(folder, name), error);
    if (error)
        return false;
    // Whole path elements are compared, so "/prog" is not taken as the start of "/program/a.dll".
    // The target must also have something left over, which refuses the folder itself.
    auto [end, rest] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    return end == base.end() && rest != target.end();
}

// The result keeps its dot. A dot before the last slash belongs to a folder, so "v1.2/readme" has
// no extension.
std::string Extension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return name.substr(dot);
}

std::string BareName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name without an extension matches no entry in the list and is deflated.
platform::ZipMethod MethodFor(const std::string& name) {
    std::string extension = Extension(name);
    for (const char* stored : StoredExtensions)
        if (SameText(extension, stored))
            return platform::ZipMethod::Store;
    return platform::ZipMethod::Deflate;
}

// Date-times are the same when the server stores them alike, to a ten-thousandth of a second.
bool SameMoment(double a, double b) {
    // The values count days, and a day holds 86,400 seconds of 10,000 units each. Rounding to
    // whole units keeps tiny floating-point differences from making equal times look different.
    return std::llround(a * 864000000.0) == std::llround(b * 864000000.0);
}

// Shows "pbZip" while an archive is made; hides it and clears the status panel however it ends.
class ZipShown {
public:
    explicit ZipShown(ViewPort& view) : m_view(view) { m_view.SetZipProgressVisible(true); }
    ~ZipShown() {
        m_view.SetZipProgressVisible(false);
        m_view.SetStatusPanel(1, "");
    }
    ZipShown(const ZipShown&) = delete;
    ZipShown& operator=(const ZipShown&) = delete;

private:
    ViewPort& m_view;
};

class ModuleStore {
public:
    ModuleStore(const ModuleStoreContext& context, const std::string& folder)
        : m_context(context), m_database(context.database), m_folder(folder) {}

    // Takes each record off the front of `records` before storing it. If StoreOne throws, the
    // failing record is already gone, the ones behind it remain and the Commit is not reached.
    void Run(std::vector<ModuleRecord>& records, const std::string& progressBar) {
        GlobalState& state = m_database.state;
        ViewPort& view = m_database.view;
        DatabaseConnection& connection = m_database.dbVelmar;
        // A failed open has shown its error; the transaction then refuses the closed connection.
        static_cast<void>(OpenDatabase(m_database, "RIZUVAZADUROZEZ", state.VezEvovazaServer));
        ScopedTransaction transaction(connection, m_database.log);
        platform::firebird::Attachment& attachment = connection.Current();
        // Both statements are built once and serve every record, with only their parameters
        // changing.
        Statement check(attachment,
                        {"SELECT APPM_MODULE_NAME, APPM_MODULE_SIZE, APPM_MODULE_TIMESTAMP FROM "
                         "APPM_APPLICATION_MODULES WHERE APPM_ID = :APPM_ID"},
                        ParamStyle::Named);
        // With no MATCHING clause, Firebird decides between update and insert by the table's
        // primary key.
        Statement write(
            attachment,
            {"UPDATE OR INSERT INTO APPM_APPLICATION_MODULES",
             "         (APPM_ID, APPM_MODULE_NAME, APPM_MODULE_SIZE, APPM_APPS_ID, APPM_MODULE_TIMESTAMP, "
             "APPM_MODULE_EXPANDED, APPM_MODULE_COMPRESSED)",
             "  VALUES (:APPM_ID, :APPM_MODULE_NAME, :APPM_MODULE_SIZE, :APPM_APPS_ID, "
             ":APPM_MODULE_TIMESTAMP, :APPM_MODULE_EXPANDED, :APPM_MODULE_COMPRESSED)"},
            ParamStyle::Named);
        // This comes before the bar's maximum is set, so the extra files are counted too.
        AddExtraFiles(records);
        view.SetProgressMax(progressBar, static_cast<int>(records.size()));
        view.SetProgress(progressBar, 0);
        // Stopping early still leads to the Commit: the rows written so far go in, and the
        // unprocessed records stay in the vector.
        while (!records.empty() && !state.SetOff()) {
            view.StepProgress(progressBar);
            view.Pump();
            // Moved out first, because erasing the front element would leave a reference to it
            // invalid.
            ModuleRecord record = std::move(records.front());
            records.erase(records.begin());
            StoreOne(record, check, write);
        }
        transaction.Commit();
    }

private:
    // The extra files that exist go first, the last listed in front.
    void AddExtraFiles(std::vector<ModuleRecord>& records) {
        // When the ini file cannot be loaded, no extra files are added and the caller's records
        // are stored as they are.
        IniFile ini;
        if (!ini.Load(WithSeparator(m_folder) + "VelmarAppsConfig.ini"))
            return;
        std::string list = ini.Value("VelmarVezEvovaza", "FILES");
        int32_t position = 0;
        size_t start = 0;
        // The "<=" lets the empty piece after a trailing comma, or an empty list, pass through
        // once as a blank entry; the last piece then sets `start` past the end.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string name =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            start = comma == std::string::npos ? list.size() + 1 : comma + 1;
            // Blank and skipped entries are counted as well, so in "a.dll,,b.dll" the second file
            // gets 10003, and a missing file does not shift the ids of those after it.
            ++position;
            size_t first = name.find_first_not_of(" \t");
            if (first == std::string::npos)
                continue;
            // Trims both ends: for " a.dll " the first and last kept positions are 1 and 5, which
            // gives a length of 5.
            name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
            std::string path = ModulePath(m_folder, name);
            if (!InsideFolder(name) || !platform::FileExists(path))
                continue;
            TDateTime time = LocalFileTime(path, m_database.state, m_database.log);
            // Builds the same comma text of name=value fields that StoreOne splits, with the time
            // written in the formats it is read back with.
            std::string text = JoinCommaText(
                {"APPM_ID=" + std::to_string(ExtraFileBase + position), "APPM_MODULE_NAME=" + name,
                 "APPM_MODULE_TIMESTAMP=" + ListingTimeText(time, m_context.formats),
                 // The store's size is a 32-bit integer: a file past 2 GiB counts as 2^31 - 1.
                 "APPM_MODULE_SIZE=" +
                     std::to_string(std::min<int64_t>(platform::LocalFileSize(path), INT32_MAX))});
            records.insert(records.begin(), ModuleRecord{ExtraFileBase + position, std::move(text)});
        }
    }

    // Adds a log message to StaysInside, so a refused module leaves a trace while the run goes on.
    bool InsideFolder(const std::string& name) {
        if (StaysInside(m_folder, name))
            return true;
        m_database.log.LogMessage("Il modulo \"" + name +
                                  "\" non è un file della cartella del programma: non viene memorizzato");
        return false;
    }

    // Leaves the table alone when the file is missing, lies outside the folder or matches its
    // stored row. Other failures to read or write the module throw and end the run.
    void StoreOne(const ModuleRecord& record, Statement& check, Statement& write) {
        GlobalState& state = m_database.state;
        platform::firebird::Transaction* transaction = m_database.dbVelmar.ActiveTransaction();
        NameValueList fields(SplitCommaText(record.Text));
        std::string name = fields.Value("APPM_MODULE_NAME");
        std::string sizeText = fields.Value("APPM_MODULE_SIZE");
        // An unreadable size is compared as 0 but written below as 1, so a row stored that way
        // does not match next time and the module is written again.
        int32_t size = 0;
        if (!ReadInt32(sizeText, size))
            size = 0;
        TDateTime time = 0;
        bool timeRead = ReadListingTime(fields.Value("APPM_MODULE_TIMESTAMP"), m_context.formats, time);
        if (!timeRead)
            time = EncodeDateTime({1968, 6, 20, 0, 0, 0, 0});
        std::string path = ModulePath(m_folder, name);
        // Existence is tested first, so a missing file is passed over without a log message.
        if (!platform::FileExists(path) || !InsideFolder(name))
            return;

        check.Param("APPM_ID").SetInteger(record.Id);
        {
            // The block ends the result set before the write starts and before `check` is opened
            // for the next record.
            ResultSet stored = check.Open(transaction);
            // Eof is tested first because an id not stored yet has no row to read fields from.
            if (!stored.Eof() && stored.Fields(0).AsText() == name && stored.Fields(1).AsInt64() == size &&
                SameMoment(stored.Fields(2).AsDateTime(), time))
                return;
        }

        int32_t writtenSize = 0;
        if (!ReadInt32(sizeText, writtenSize))
            writtenSize = 1;
        write.Param("APPM_ID").SetInteger(record.Id);
        write.Param("APPM_MODULE_NAME").SetText(name);
        write.Param("APPM_MODULE_SIZE").SetInteger(writtenSize);
        write.Param("APPM_APPS_ID").SetInteger(1);
        write.Param("APPM_MODULE_TIMESTAMP")
            .SetDateTime(timeRead ? time : LocalFileTime(path, state, m_database.log));
        std::ifstream expanded(path, std::ios::binary);
        if (!expanded)
            throw RinnovoError("Impossibile leggere il file \"" + path + "\"");
        write.Param("APPM_MODULE_EXPANDED").SetStream(expanded);
        // Declared here, not in OpenCompressedCopy, so that the stream is still open when Execute
        // runs.
        std::ifstream compressed;
        // The zipped copy is optional: if it cannot be made the column becomes NULL and the module
        // is still stored.
        if (OpenCompressedCopy(path, compressed))
            write.Param("APPM_MODULE_COMPRESSED").SetStream(compressed);
        else
            write.Param("APPM_MODULE_COMPRESSED").SetNull();
        try {
            write.Execute(transaction);
        } catch (const std::exception& error) {
            // Names the module in the error, which the database's own message may not do.
            throw RinnovoError("VezEvovaza update/insert Error.\r\nModule name=" + name +
                               "\r\nError=" + error.what());
        }
    }

    // A one-file zip archive of the module in the temporary folder, opened for reading and
    // removed at once: the open stream keeps its bytes until the row is written. False, and no
    // archive, when it cannot be made.
    bool OpenCompressedCopy(const std::string& path, std::ifstream& archiveStream) {
        GlobalState& state = m_database.state;
        ViewPort& view = m_database.view;
        std::string bare = BareName(path);
        std::string extension = Extension(bare);
        // "bin/setup.exe" becomes "setup.ZIP" in the temporary folder. Modules with the same bare
        // name but different folders or extensions share this path, so each archive must be gone
        // before the next is made.
        std::string archive =
            WithSeparator(state.TempFolder) + bare.substr(0, bare.size() - extension.size()) + ".ZIP";
        std::string failure;
        try {
            if (std::filesystem::exists(archive) && std::remove(archive.c_str()) != 0)
                throw RinnovoError("Could not delete file \"" + archive + "\"");
            // Lives until the end of the try block, so the bar is hidden again before the catch
            // clause runs.
            ZipShown shown(view);
            platform::ZipHooks hooks = ZipBarHooks(view);
            platform::ZipResult made = platform::CreateOneFileZip(path, archive, MethodFor(bare), hooks);
            if (!made.Done())
                throw RinnovoError(made.error);
            archiveStream.open(archive, std::ios::binary);
            // Removed before the stream is checked, so the archive does not stay behind when
            // opening it fails.
            std::remove(archive.c_str());
            if (!archiveStream)
                throw RinnovoError("Impossibile leggere il file \"" + archive + "\"");
            return true;
        } catch (const std::exception& error) {
            // The failure is logged only in debug mode; otherwise the NULL column is its one sign.
            if (state.DebugMode)
                m_database.log.LogMessage("DEBUG: Copia compressa di \"" + bare +
                                          "\" non riuscita: " + error.what());
            return false;
        }
    }

    // These are references, not copies, so the context and the folder must outlive this object.
    const ModuleStoreContext& m_context;
    const DatabaseContext& m_database;
    const std::string& m_folder;
};

} // namespace

// The ModuleStore is a temporary that lives for this one statement, within the lifetime of the
// arguments it refers to.
void StoreModules(const ModuleStoreContext& context, std::vector<ModuleRecord>& records,
                  const std::string& folder, const std::string& progressBar) {
    ModuleStore(context, folder).Run(records, progressBar);
}
