#pragma once
// The wizard of a bench, made as main makes it (WizardSession, through the tests' harness) over an
// installation of the bench's: the deployment file points at the sandbox update server, the
// settings stores and the instance lock are the bench's own, and the start-up has run. Then the
// release is verified as the server check verifies it before any fetch. What the bench measures
// runs on the wizard's own pieces: its FTP session, page loader, log and contexts.
#include "programs/FetchFiles.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "support/ScriptedView.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/DatabaseRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct BenchInstallation {
    std::string settingsFolder; // the stores, the deployment file and the instance lock
    std::string programFolder;  // where NolvoUpdate.EXE runs from
    std::string backOffice = "http://127.0.0.1:9";
};

class BenchWizard {
public:
    BenchWizard(const UpdateServerSandbox& sandbox, const BenchInstallation& installation)
        : m_harness(Prepare(sandbox, installation), m_clock) {
        m_view.checked["cbPassiveMode"] = true;
        Wizard& wizard =
            m_harness.MakeWizard(m_view, installation.programFolder + "/NolvoUpdate.EXE", {"MIRROREXE"});
        if (wizard.FormCreate() != Wizard::StartOutcome::Running || wizard.StartupFailed())
            throw std::runtime_error("the wizard did not start: " +
                                     (m_view.errors.empty() ? std::string("?") : m_view.errors.front()));
        m_wizard = &wizard;
    }
    // The start-up went into the program folder; a later bench's folder is not this one.
    ~BenchWizard() {
        m_harness.DropWizard();
        if (chdir("/") != 0)
            std::perror("chdir");
    }
    BenchWizard(const BenchWizard&) = delete;
    BenchWizard& operator=(const BenchWizard&) = delete;

    // Connected, in the server's program folder, with the release verified.
    void VerifyServerRelease() {
        FtpSession& ftp = Ftp();
        ftp.DoConnectFTP();
        if (!ftp.ChangeDirOnHost("/Updates/Velmar"))
            throw std::runtime_error("the sandbox has no /Updates/Velmar");
        VerifyRelease({State(), WizardData(), Log(), ftp, m_harness.registry, m_clock});
        if (!WizardData().VerifiedRelease)
            throw std::runtime_error("the sandbox's release was not verified");
    }

    GlobalState& State() { return m_harness.state; }
    WizardState& WizardData() { return m_wizard->State(); }
    FtpSession& Ftp() { return m_wizard->Ftp(); }
    UpdateLog& Log() { return m_harness.Log(); }
    ScriptedView& View() { return m_view; }
    const FetchContext& Fetch() const { return m_wizard->Fetch(); }
    const DatabaseRunContext& DatabaseRun() const { return m_wizard->DatabaseRun(); }

private:
    // The installation's files, before the harness reads them: the deployment file root's alone,
    // as the program asks, and the updater in its folder.
    static std::string Prepare(const UpdateServerSandbox& sandbox, const BenchInstallation& installation) {
        const std::string& settings = installation.settingsFolder;
        std::filesystem::create_directories(settings);
        std::filesystem::create_directories(installation.programFolder);
        // The instance lock in a folder of this installation's, so that benches in turn never meet
        // another run's lock.
        setenv("XDG_RUNTIME_DIR", settings.c_str(), 1);
        std::ofstream(installation.programFolder + "/NolvoUpdate.EXE") << "the bench's updater";
        const std::string deployFile = settings + "/rinnovo.ini";
        std::ofstream(deployFile)
            << "[Deploy]\nProductCode=BENCH\nUpdateServerHost=" << sandbox.Host()
            << "\nUpdateServerFtpPort=" << sandbox.FtpPort()
            << "\nUpdateServerHttpsPort=" << sandbox.HttpsPort() << "\nTrustedCaFile=" << sandbox.CaFile()
            << "\nUpdateSigningKey=" << sandbox.PublicKey() << "\nServerRootPath=" << sandbox.ServerRootPath()
            << "\nFtpUser=" << sandbox.User() << "\nFtpPassword=" << sandbox.Password()
            << "\nBackOfficeAddress=" << installation.backOffice
            << "\nEventsMailAddress=eventi@nolvo.test\nErrorsMailAddress=errori@nolvo.test"
               "\nMailDomain=clienti.nolvo.test\nDatabasePassword=unused-by-embedded\nLocalDatabasePort=0"
               "\nTransferRetryWaits=0\n";
        chmod(deployFile.c_str(), 0600);
        return settings;
    }

    platform::SystemClock m_clock;
    ScriptedView m_view;
    WizardHarness m_harness;
    ::Wizard* m_wizard = nullptr;
};
