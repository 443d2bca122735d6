/*
 * Decides whether the program may start from where it is, giving back either the path it counts as
 * running from or a refusal text to show. The program folder comes from the running file or, for
 * the wizard, from the environment variable the launcher sets. That folder is checked first, then
 * the folder the program was started from, then the scripts and notes folders. The first problem
 * found ends the checks.
 */
#include "app/ProgramFolder.h"

#include "common/GlobalState.h"
#include "common/Settings.h"
#include "database/UpdateNotes.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/HostInfo.h"

namespace {

// A path without a slash is returned whole; one ending in a slash gives an empty name.
std::string BareName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Refusal(const platform::TrustProblem& problem, const std::string& subject) {
    return "Rinnovo non può essere avviato. " + platform::FolderRefusalText(problem, subject);
}

} // namespace

// The path is filled in before the folder checks, so a refused start can carry one too: callers
// must look at the refusal.
ProgramStart CheckProgramStart(bool wizard) {
    ProgramStart start;
    std::string running = platform::RunningExecutablePath();
    if (running.empty()) {
        start.refusal = "Impossibile determinare il percorso del programma in esecuzione.";
        return start;
    }
    std::string programFolder = platform::FolderOf(running);
    // Only the wizard reads the variable; a launcher that inherits one ignores it and uses its own
    // folder.
    std::string passedOn = wizard ? platform::EnvironmentValue(kProgramFolderVariable) : std::string();
    // "/opt/x//" becomes "/opt/x", while a lone "/" is kept.
    while (passedOn.size() > 1 && passedOn.back() == '/')
        passedOn.pop_back();
    if (!passedOn.empty())
        programFolder = passedOn;
    // The root folder is replaced by an empty text so that the result is "/name" and not "//name".
    start.executablePath = (programFolder == "/" ? "" : programFolder) + "/" + BareName(running);

    platform::TrustProblem problem =
        platform::CheckTrustedFolder(programFolder, platform::FolderUse::WrittenIn);
    if (problem.kind != platform::TrustProblem::Kind::None) {
        start.refusal = Refusal(problem, "cartella del programma \"" + programFolder + "\"");
        return start;
    }
    // The wizard runs the copy the launcher made in the program folder, not a file elsewhere
    // that a link in its place led to.
    if (!passedOn.empty() && !platform::IsRunningExecutable(start.executablePath)) {
        start.refusal = "Rinnovo non può essere avviato. Il programma in esecuzione non è \"" +
                        start.executablePath + "\" della cartella del programma.";
        return start;
    }
    std::string startedFolder = platform::FolderOf(platform::StartedExecutablePath());
    // Compared as plain text; a folder equal to the program folder has already passed the stricter
    // check for writing.
    if (!startedFolder.empty() && startedFolder != programFolder) {
        problem = platform::CheckTrustedFolder(startedFolder, platform::FolderUse::Named);
        if (problem.kind != platform::TrustProblem::Kind::None) {
            start.refusal =
                Refusal(problem, "cartella \"" + startedFolder + "\" da cui è stato avviato il programma");
            return start;
        }
    }
    // The folders the run fetches into and deletes from, when they are there already (a run
    // makes them as folders of its own).
    GlobalState state;
    // Cutting off only the bare name keeps the final slash: "/opt/x/app" gives "/opt/x/".
    state.ProgramFolder =
        start.executablePath.substr(0, start.executablePath.size() - BareName(running).size());
    std::string scripts = ScriptsFolder(state);
    std::string notes = NotesFolder(state);
    // Drops the last character of the notes path before it is checked and quoted; the path must
    // not be empty here.
    notes.pop_back();
    for (const auto& [folder, subject] : {std::pair{scripts, "cartella degli script \"" + scripts + "\""},
                                          std::pair{notes, "cartella delle note \"" + notes + "\""}}) {
        if (!platform::EntryExists(folder))
            continue;
        problem = platform::CheckTrustedFolder(folder, platform::FolderUse::WrittenIn);
        if (problem.kind != platform::TrustProblem::Kind::None) {
            start.refusal = Refusal(problem, subject);
            return start;
        }
    }
    return start;
}
