/*
 * Fills GlobalState at start from the executable's path, the registry and two optional files in
 * the program folder, and prepares the folder for the SQL scripts. LoadSettings has to run first,
 * because the other functions that take the state build their paths from the ProgramFolder it
 * sets. Both optional files go through one loader, which reports odd lines to the update log.
 * Failures differ: LoadSettings raises RinnovoError, while EnsureScriptsFolder returns false and
 * leaves the text in `problem`.
 */
#include "common/Settings.h"

#include "common/CommaText.h"
#include "common/NameValueList.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"

#include <algorithm>
#include <cstdlib>

namespace {

const char kDebugFlagFile[] = "Nolvoupdate.DEBUG";
const char kUpdaterIni[] = "NolvoUpdate.ini";

// Loads a Name=Value file of the program folder; lines of another shape are logged and ignored
// (section lines are allowed and not interpreted).
NameValueList LoadNameValueFile(const std::string& path, const std::string& shownName, UpdateLog& log) {
    std::vector<std::string> lines;
    LoadTextFile(path, lines);
    // LoadTextFile drops empty lines, so line[0] exists here. A file gone since the caller's check
    // leaves `lines` empty, and the result is built from no lines.
    for (const std::string& line : lines)
        if (line.find('=') == std::string::npos && line[0] != '[' && line[0] != ';')
            log.LogMessage("Riga senza \"=\" ignorata nel file " + shownName + ": " + line);
    return NameValueList(lines);
}

} // namespace

void LoadSettings(GlobalState& state, const Registry& registry, ViewPort& view,
                  const std::string& executablePath) {
    size_t slash = executablePath.find_last_of('/');
    // The slash is kept so that names can be appended directly: "/opt/r/Rinnovo" gives "/opt/r/",
    // and ScriptsFolder then gives "/opt/r/SQL".
    state.ProgramFolder = slash == std::string::npos ? "./" : executablePath.substr(0, slash + 1);
    if (!platform::ChangeCurrentFolder(state.ProgramFolder))
        throw RinnovoError("Impossibile accedere alla cartella \"" + state.ProgramFolder + "\".");

    std::string fileName = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    if (fileName.rfind("~~", 0) == 0)
        throw RinnovoError(
            "Stai utilizzando una versione errata del programma. Contattare il supporto tecnico.");

    view.SetChecked("cbPassiveMode", registry.RegReadBool(true, "", "Rinnovo.FTPPassiveMode", true));

    std::string aliases = registry.RegReadString(false, "Settings", "AliasesToUpdate", "");
    if (aliases.empty())
        aliases = registry.RegReadString(true, "", "KnownDatabases", "");
    std::vector<std::string> entries = SplitCommaText(aliases);
    // Drops each entry that is exactly "?": "A,?,B" becomes "A,B", and this cleaned text is also
    // what the seeding below writes.
    entries.erase(std::remove(entries.begin(), entries.end(), "?"), entries.end());
    state.ConfiguredAliases = JoinCommaText(entries);

    // The machine-wide value is seeded once from the user's known databases; a plan writes no
    // setting.
    if (!state.PlanMode && registry.RegReadString(false, "Settings", "AliasesToUpdate", "").empty())
        registry.RegWriteString(false, "Settings", "AliasesToUpdate", state.ConfiguredAliases);
}

void ReadDebugFlagFile(GlobalState& state, ViewPort& view, UpdateLog& log) {
    std::string path = platform::FindEntryIgnoringCase(state.ProgramFolder, kDebugFlagFile);
    state.DebugMode = !path.empty() && platform::FileExists(path);
    // Cleared before the early return, so an absent flag file cannot leave an earlier value
    // standing.
    state.DebugDownload = false;
    view.SetDebugBoxVisible(state.DebugMode);
    if (!state.DebugMode)
        return;
    // DebugMode is already set and the box visible, so odd lines logged while loading reach the
    // debug box too.
    NameValueList flags = LoadNameValueFile(path, kDebugFlagFile, log);
    state.DebugDownload = flags.Value("scarica") == "S";
    log.LogMessage(std::string("FDEBUGDOWNLOAD=") + (state.DebugDownload ? "True" : "False"));
}

bool IniBoolean(const std::string& text) {
    if (SameText(text, "True"))
        return true;
    if (text.empty() || SameText(text, "False"))
        return false;
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "2" is true, "0.0" is false, and "2x" is false because
    // strtod stops at the x.
    return end && *end == '\0' && number != 0.0;
}

void ReadUpdaterIni(GlobalState& state, UpdateLog& log) {
    std::string path = platform::FindEntryIgnoringCase(state.ProgramFolder, kUpdaterIni);
    // Without the file both fields keep the values they had.
    if (path.empty() || !platform::FileExists(path))
        return;
    NameValueList ini = LoadNameValueFile(path, kUpdaterIni, log);
    state.UseVezEvovaza = IniBoolean(ini.Value("UseVezEvovaza"));
    state.VezEvovazaServer = ini.Value("VezEvovazaServer");
}

std::string ScriptsFolder(const GlobalState& state) {
    return state.ProgramFolder + "SQL";
}

bool EnsureScriptsFolder(const GlobalState& state, std::string& problem) {
    std::string folder = ScriptsFolder(state);
    std::string cannotCreate = "Impossibile creare la directory \"" + folder + "\"";
    if (!platform::EntryExists(folder) && !platform::CreateFolder(folder, 0755)) {
        problem = cannotCreate;
        return false;
    }
    // Root writes the scripts there and deletes them afterwards: a link in the folder's place
    // would take both elsewhere.
    platform::TrustProblem trust = platform::CheckTrustedFolder(folder, platform::FolderUse::WrittenIn);
    if (trust.kind == platform::TrustProblem::Kind::None)
        return true;
    // The plain "cannot create" text is used when the entry itself is no folder; a problem on the
    // way to it, or of another kind, gets the refusal text.
    problem = trust.kind == platform::TrustProblem::Kind::NotAFolder && !trust.onTheWay
                  ? cannotCreate
                  : platform::FolderRefusalText(trust, "cartella degli script \"" + folder + "\"");
    return false;
}
