#pragma once

#include "common/GlobalState.h"
#include "common/NolvoReg.h"
#include "common/RegionalFormats.h"
#include "common/Registry.h"
#include "common/UpdateLog.h"
#include "common/ViewPort.h"
#include "common/WizardState.h"
#include "platform/Clock.h"
#include "platform/SingleInstanceLock.h"
#include "wizard/WizardPieces.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DatabaseConnection;
class FtpSession;
class RollbackRun;
class SelfUpdate;
class ServerCheck;
class UpdateRun;
struct DatabaseContext;
struct DatabaseRunContext;
struct FetchContext;
struct ModuleStoreContext;
struct ReferenceDataContext;
struct ScriptsContext;
struct ServicesContext;
struct UpdatePlan;
enum class RunOutcome;
namespace platform {
class FtpClient;
class PageLoader;
class TServiceManager;
class IUdpClient;
} // namespace platform

// The non-visual half of the wizard window: its state, its start-up sequence, and the entry
// points the window's events call.
class Wizard {
public:
    struct Context {
        GlobalState& state;
        const TNolvoReg& nolvoReg;
        const Registry& registry;
        ViewPort& view;
        UpdateLog& log;
        platform::IClock& clock;
        const RegionalFormats& formats;
        std::string executablePath;
        std::string deployFile;
        std::vector<std::string> parameters; // parameters[0] is "MIRROREXE"
        WizardPieces pieces;
    };

    enum class StartOutcome { Running, EndProcess };

    explicit Wizard(Context context);
    ~Wizard();

    // The window's creation: runs the whole start-up sequence before events are served. Its
    // errors are shown, never raised.
    StartOutcome FormCreate();
    // True when the start-up ended on an error the operator was shown: a refused start, the
    // installation's settings missing or unreadable, a direct start that failed.
    bool StartupFailed() const { return m_startupFailed; }
    // True when the process must end at once instead of closing normally.
    bool FormClose();
    // Also writes the run report (Rinnovo-report.json), unless the program ended at once and
    // wrote it then.
    void FormDestroy();

    // "--plan", before FormCreate: the start-up and the plan read and write nothing anywhere (no
    // setting, no scripts folder, no log file, no run report). With `pendingFile`
    // ("--pending-file", the scheduled check) the plan's record goes there, whatever way the plan
    // ends: the one file a plan writes (wizard/PendingCheck.h).
    void EnterPlanMode(std::string pendingFile = {});
    // "--ignore-rollout", before FormCreate: a release rolled out by stages is taken at once.
    void IgnoreRollout();
    // What a run would do, printed; raises when the server cannot be read.
    void PlanUpdate();
    // The end of a plan made: its record written, the exit code: kExitDone, or with a pending
    // file kExitUpdateWaiting when a run would change something; kExitFailed when the record
    // could not be written (said).
    int EndPlan();
    // The end of a plan that could not be made: `why` goes into the record; kExitFailed.
    int EndPlanFailed(const std::string& why);

    // "--rollback", on the console: the program files of the kept release put back
    // (wizard/RollbackRun.h); raises what ends it, a refusal included.
    void Rollback();
    // The release a rollback put back while no run has installed the server's one since; empty
    // when none.
    std::string RolledBackRelease() const;

    // Handlers of the window's events.
    void BtnDownloadClick();
    void btnNoteAggNextClick();
    void btnNoteAggPriorClick();
    void btnAggOpzionaliPriorClick();
    void btnAggOpzionaliNextClick();
    // True when the update run ended with an error.
    bool UpdateFailed() const;
    // From "INIZIA" to the results page: the suite is locked and its services may be stopped.
    bool UpdateRunUnderWay() const;
    void btnAnnullaClick();
    void Button2Click();
    void btnFineClick();
    void BtnAbortClick();
    // Ctrl-C, SIGTERM or SIGHUP. During the update run it stops the run as "Interrompi" does: the
    // step under way finishes, what the run stopped is started again, and the program then ends
    // with kExitStopped (StopSignalled). Outside the run nothing of the installation has changed:
    // the program ends at once with kExitStopped.
    void OperatorStop();
    // True once a stop signal came during the update run.
    bool StopSignalled() const { return m_stopSignalled; }
    void timTimeoutTimer();
    void lbInfoTitleDblClick();
    void cbPassiveModeClick(bool checked);

    // Selects a page by name; the header follows.
    void SelectPage(WizardPage page);
    void nbMainPageChanged();

    // The wizard's command-line parameter at a position from 1, empty when absent.
    std::string Parameter(size_t position) const;

    WizardState& State() { return m_wizardState; }
    const GlobalState& Global() const { return m_context.state; }
    FtpSession& Ftp() { return *m_ftp; }
    // What the update run's fetches and its database run work with, made by the start-up.
    const FetchContext& Fetch() const { return *m_fetch; }
    const DatabaseRunContext& DatabaseRun() const { return *m_databaseRun; }
    ServerCheck& Server() { return *m_serverCheck; }
    const std::string& Caption() const { return m_caption; }

private:
    // False when the program must end without showing the wizard.
    bool RunStartupSteps();
    void LoadDeploySettings();
    void BuildGroupDictionaries();
    void SetCaptions();
    // The connection pieces, made from the wizard's pieces once the deployment settings are known.
    void CreateServerPieces();
    // Runs a step of the run; the error that ends it is noted for the run report and raised again.
    void Recorded(const std::function<void()>& step);
    RunOutcome Outcome(std::optional<int> exitCode) const;
    // What the update run under way stopped is started again; nothing when none is under way.
    void RestoreBeforeEnd();
    // The run report, once, at the run's end: the window's destruction, or the end of the process
    // (with its exit code) when the program ends at once.
    void WriteRunReport(std::optional<int> exitCode);
    // The plan's record in the pending file, once; false when it could not be written (said).
    bool WritePendingCheck(const UpdatePlan* plan, const std::string& error);

    Context m_context;
    WizardState m_wizardState;
    std::unique_ptr<platform::SingleInstanceLock> m_instanceLock;
    std::unique_ptr<platform::FtpClient> m_ftpClient;
    std::unique_ptr<FtpSession> m_ftp;
    std::unique_ptr<platform::PageLoader> m_page;
    std::unique_ptr<SelfUpdate> m_selfUpdate;
    std::unique_ptr<ServerCheck> m_serverCheck;
    std::unique_ptr<DatabaseConnection> m_dbVelmar;
    std::unique_ptr<platform::IUdpClient> m_udp;
    std::unique_ptr<platform::TServiceManager> m_serviceManager;
    // What the update run works with, made with the connection pieces.
    std::unique_ptr<FetchContext> m_fetch;
    std::unique_ptr<DatabaseContext> m_database;
    std::unique_ptr<ScriptsContext> m_scripts;
    std::unique_ptr<ReferenceDataContext> m_referenceData;
    std::unique_ptr<ModuleStoreContext> m_modules;
    std::unique_ptr<DatabaseRunContext> m_databaseRun;
    std::unique_ptr<ServicesContext> m_services;
    std::unique_ptr<UpdateRun> m_updateRun;
    std::unique_ptr<RollbackRun> m_rollback;
    std::string m_caption;
    std::chrono::system_clock::time_point m_started;
    bool m_reportWritten = false;
    bool m_startupFailed = false;
    bool m_stopSignalled = false;
    // Why the server check cannot start, in the words the start-up showed; empty when it can.
    std::string m_checkRefusal;
    std::unique_ptr<UpdatePlan> m_plan;
    std::string m_pendingFile;
    bool m_pendingWritten = false;
};
