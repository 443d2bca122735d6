#pragma once

#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "fixtures/FixtureDatabase.h"
#include "platform/firebird/Attachment.h"
#include "support/BackOfficeStub.h"
#include "support/FakeClock.h"
#include "support/FirebirdServer.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/UpdateServerSandbox.h"
#include "support/WizardHarness.h"
#include "wizard/Wizard.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

// Whole update runs as the operator starts them ("Avanti >", "Avanti >", "INIZIA"), each in a
// wizard of its own as a new start of the program would be: the sandbox update server with the
// sample release (database level 5), the back-office stub, and the database ALFA at level 2 on a
// Firebird server of the test's own, which a test may kill and start again. No service manager
// answers: the run leaves the services alone.
struct RunFixture : ::testing::Test {
    RunFixture() {
        std::filesystem::create_directories(dir.File("Velmar"));
        dir.Write("Velmar/NolvoUpdate.EXE", "the running updater");
        UseNewAlfa("alfa.fdb");
        dir.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Nolvo\\Velmar\\Settings]"
                                "\r\n\"AliasesToUpdate\"=\"ALFA\"\r\n");
        dir.Write("rinnovo.ini",
                  SandboxDeployFile(sandbox, sandbox.Password(), backOffice.Address(), server.Password()),
                  0600);
        clock.now = std::chrono::system_clock::now();
        session.InstallGroups(1, 4);
    }
    ~RunFixture() override { chdir("/"); }

    // ALFA becomes a new database at level 2 in the file `name`.
    void UseNewAlfa(const std::string& name) {
        alfaFile = dir.File(name);
        BuildTestDatabase(server.Prefix() + alfaFile, "SYSDBA", server.Password(), FixtureOptions{2, 3});
        dir.Write("Velmar/VelmarAliases.ini",
                  "[ALFA]\r\nDatabase=" + server.Prefix() + alfaFile + "\r\nSQLDIALECT=3\r\n");
    }

    // A whole run with a fresh view; `during` runs at every pump of the update run. The
    // optional reference-data updates are cleared: they play no part here.
    void Run(std::function<void()> during = nullptr) {
        state = GlobalState();
        view.resultLines.clear();
        view.errors.clear();
        view.messages.clear();
        view.answers.clear();
        view.dialogResults.clear();
        view.checked = {{"cbPassiveMode", true}};
        view.dialogResults.push_front(DialogResult::Ok); // the backup memorandum
        view.answers[Question::ProgramStepRetry] = {false};
        wizard = &session.MakeWizard(view, dir.File("Velmar/NolvoUpdate.EXE"), {"MIRROREXE"});
        ASSERT_EQ(wizard->FormCreate(), Wizard::StartOutcome::Running);
        ASSERT_TRUE(view.errors.empty()) << view.errors.front();
        wizard->BtnDownloadClick();
        ASSERT_EQ(view.CurrentPage(), WizardPage::nbpNoteAgg) << LogText();
        wizard->btnNoteAggNextClick();
        ASSERT_EQ(view.CurrentPage(), WizardPage::nbpAggOpzionali);
        view.checked["cbTabComuni"] = false;
        view.checked["cbSYTC"] = false;
        view.onPump = std::move(during);
        wizard->btnAggOpzionaliNextClick();
        view.onPump = nullptr;
        failed = wizard->UpdateFailed();
        wizard->FormDestroy();
        session.DropWizard();
        wizard = nullptr;
    }

    std::string LogText() const { return view.ResultText(); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    // The database levels ALFA recorded, as "3, 4".
    std::string AlfaLevels() const {
        auto attachment = platform::firebird::Attachment::Attach(server.Params(alfaFile));
        return QueryText(*attachment, "SELECT LIST(SYUP_PK, ', ') FROM (SELECT SYUP_PK FROM SYUP_UPDATES "
                                      "WHERE SYUP_TIPO = 'DB' ORDER BY SYUP_PK)");
    }

    std::string Program(const std::string& name) const { return dir.File("Velmar/" + name); }
    std::string Served(const std::string& name) const { return sandbox.LocalPath("/Updates/Velmar/" + name); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool SuiteLocked() const { return std::filesystem::exists(Program("NolvoUpdate.lock")); }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path()};
    UpdateServerSandbox sandbox;
    BackOfficeStub backOffice;
    FirebirdServer server;
    ScriptedView view;
    FakeClock clock;
    WizardHarness session{dir.Path(), clock};
    GlobalState& state = session.state;
    Wizard* wizard = nullptr;
    bool failed = false;
    std::string alfaFile;
};
