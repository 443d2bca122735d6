#pragma once

#include "common/GlobalState.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/Registry.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "common/WizardState.h"
#include "platform/Clock.h"
#include "wizard/ServerFiles.h"

#include <string>

class DatabaseConnection;
class FtpSession;
class SelfUpdate;
namespace platform {
class IUdpClient;
class PageLoader;
} // namespace platform

// "Avanti >" on the first page: the server must not be busy, the update folder must exist, the
// release's signed manifest is verified, the catalogue and the release file are read (each held
// to the manifest), a newer updater is looked for, the backup is confirmed, and the databases to
// examine are set before the notes are collected.
class ServerCheck {
public:
    struct Context {
        GlobalState& state;
        WizardState& wizardState;
        const TNolvoReg& masks;
        ViewPort& view;
        UpdateLog& log;
        FtpSession& ftp;
        platform::PageLoader& page;
        DatabaseConnection& dbVelmar;
        platform::IUdpClient& udp;
        SelfUpdate& selfUpdate;
        const platform::IClock& clock;
        const RegionalFormats& formats;
        std::string secondParameter; // "FTPDIRECT" after a self-update
        std::string updaterPath;     // the real NolvoUpdate.EXE, started again after a self-update
        const Registry& registry;    // the machine's last installed release
    };

    explicit ServerCheck(Context context);

    void BtnDownloadClick();
    bool CheckServerBusy(std::string& text);
    // False when "UpdProg.txt" could not be fetched; raises when it is not the one the release's
    // manifest lists.
    bool DownloadCatalog();
    // Never raises: any failure is shown and ends the program.
    void StartWebUpdate();
    bool CollegaServizioNolvo();
    bool ReadReleaseFile();
    // The start after a self-update, straight to the connection and the notes.
    void DirectStart();

private:
    // The reading of the server's files, shared with the plan.
    ServerFilesContext Files() const;
    // The release's signed manifest, before anything else of the release is fetched; a release
    // not yet rolled out to this installation ends the program with kExitDone, nothing changed.
    void VerifyServerRelease();
    bool DecodeProgramFolder();
    // The readiness of every database and the notes page; false when the notes could not be
    // collected.
    bool CollectNotes();
    void RestartUpdater();

    Context m_context;
};
