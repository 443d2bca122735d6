/*
 * Replaces the updater's own program file with the copy the server offers, once that copy has
 * passed the signature check. UpdateSelf looks the updater up in the decoded server listing,
 * fetches it into a private staging folder and hands over to InstallStagedCopy, which checks the
 * signature and renames the copy into place. The listing must therefore be decoded before
 * UpdateSelf is called. A refused copy is not an error: the run continues with the updater it has.
 */
#include "wizard/SelfUpdate.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/FileTrust.h"
#include "platform/SignatureCheck.h"
#include "programs/ListingEntry.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"

#include <cerrno>
#include <cstdio>

namespace {

const char kUpdaterName[] = "NolvoUpdate.EXE";
const char kUpdaterShownName[] = "NolvoUpdate.exe";

} // namespace

SelfUpdate::SelfUpdate(FetchContext context) : m_context(std::move(context)) {}

// Lies inside the program folder because rename works only within one file system. The result ends
// with a slash, so file names can be appended directly.
std::string SelfUpdate::StagingFolder() const {
    return m_context.state.ProgramFolder + ".rinnovo-staging/";
}

bool SelfUpdate::UpdateSelf() {
    GlobalState& state = m_context.state;
    UpdateLog& log = m_context.log;
    m_context.view.ShowPage(WizardPage::nbpNolvoUpdate);
    log.LogMessage(std::string("Ricerca nuova versione di ") + kUpdaterShownName);
    if (state.SetOff())
        throw RinnovoError("Operazione interrotta");

    const ListingEntry* offered = m_context.wizardState.RemoteProgramFiles.Find("NOLVOUPDATE.EXE");
    if (!offered)
        return false;
    const ListingEntry entry = *offered;
    std::string published = ListingTimeText(entry.TimeStamp, m_context.formats);
    if (state.DebugMode)
        log.LogMessage("NolvoUpdate remote time: [" + published + "]");
    else
        log.LogMessage(std::string(kUpdaterShownName) + " versione disponibile " + published);
    // In debug mode the offered version is only logged, unless DebugDownload is set as well.
    if (state.DebugMode && !state.DebugDownload)
        return false;

    // The comparison is made with the real file in the program folder; the new copy lands in the
    // staging folder and replaces the real file only once its signature holds.
    std::string staging = StagingFolder();
    std::string problem;
    // The substr drops the final slash: ".rinnovo-staging/" is created, and checked below, as
    // ".rinnovo-staging". Mode 0700 keeps other accounts out.
    if (!platform::CreateFolders(staging.substr(0, staging.size() - 1), 0700, problem))
        throw RinnovoError("Impossibile creare la cartella " + staging + ": " + problem);
    // What is checked there is renamed over the updater root starts: nobody else may reach it.
    platform::TrustProblem trust =
        platform::CheckTrustedFolder(staging.substr(0, staging.size() - 1), platform::FolderUse::WrittenIn);
    if (trust.kind != platform::TrustProblem::Kind::None)
        throw RinnovoError(platform::FolderRefusalText(trust, "cartella \"" + staging + "\""));
    // The fetch gets a list with the updater as its single entry, so no other program file is
    // considered.
    ListingList candidates;
    candidates.Set(entry);
    if (!FetchUpdaterToStaging(m_context, "/Updates/Velmar", candidates, staging + kUpdaterName,
                               "pbarNolvoUpdate"))
        return false;
    if (!InstallStagedCopy())
        return false;
    log.LogMessage(std::string("Aggiornato ") + kUpdaterShownName);
    return true;
}

bool SelfUpdate::SignatureHolds(const std::string& copy, std::string& problem) {
    const std::string signatureFile = copy + ".sig";
    if (!m_context.ftp.DownloadFile(std::string(kUpdaterName) + ".sig", signatureFile)) {
        problem = "firma \"" + std::string(kUpdaterName) + ".sig\" non trovata sul server";
        return false;
    }
    std::string signature;
    // A signature file that cannot be read counts as a failed check, with the read error left in
    // problem as the reason.
    if (platform::ReadWholeFile(signatureFile, signature, problem) != platform::ReadResult::Ok)
        return false;
    return platform::VerifyFileSignature(copy, signature, ReleaseSigningKey(m_context.wizardState), problem);
}

bool SelfUpdate::InstallStagedCopy() {
    GlobalState& state = m_context.state;
    UpdateLog& log = m_context.log;
    std::string staged = StagingFolder() + kUpdaterName;
    std::string signatureFile = StagingFolder() + kUpdaterName + ".sig";
    // Every refusal goes through here: it logs the reason and deletes both staged files, so that
    // no rejected copy waits in the staging folder for a later run.
    auto refuse = [&](const std::string& why) {
        log.LogMessage("Nuova versione di " + std::string(kUpdaterShownName) + " non installata: " + why);
        std::remove(staged.c_str());
        std::remove(signatureFile.c_str());
        return false;
    };
    // SignatureHolds downloads the signature by its bare name, so the session must stand in the
    // updates folder first.
    if (!m_context.ftp.ChangeDirOnHost("/Updates/Velmar"))
        return refuse("impossibile accedere alla cartella /Updates/Velmar");
    std::string problem;
    if (!SignatureHolds(staged, problem))
        return refuse(problem);

    // The new updater takes the permission bits of the one it replaces, so it stays runnable.
    std::string target = state.ProgramFolder + kUpdaterName;
    platform::CopyPermissions(target, staged, 0755);
    // The rename swaps the file in one step: the target is either the old updater or the complete
    // new one. The permissions were set beforehand, so the new file is never in place without
    // them.
    if (std::rename(staged.c_str(), target.c_str()) != 0)
        return refuse("impossibile sostituire \"" + target + "\": " + platform::SystemErrorText(errno));
    std::remove(signatureFile.c_str());
    // Recorded only after the rename, so that the run's record names the updater as replaced only
    // when it really was.
    state.Record.UpdaterReplaced = true;
    state.Record.FilesReplaced.push_back(target);
    return true;
}
