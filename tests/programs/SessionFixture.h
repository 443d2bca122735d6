#pragma once

#include "common/RegionalFormats.h"
#include "common/TextFiles.h"
#include "common/UpdateLog.h"
#include "platform/FtpClient.h"
#include "platform/PageLoader.h"
#include "programs/FetchFiles.h"
#include "programs/RemoteDirectory.h"
#include "server/FtpSession.h"
#include "server/ReleaseVerification.h"
#include "support/FakeClock.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

// A session with the sandbox update server as the wizard holds one: the FTP session, the page
// loader of the packing request and the fetch, over a throwaway program folder, with the
// scripted view answering.
struct SessionFixture : ::testing::Test {
    explicit SessionFixture(UpdateServerSandbox::Options options = {}) : sandbox(options) {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("tmp"));
        state.ProgramFolder = dir.File("Velmar") + "/";
        state.TempFolder = dir.File("tmp") + "/"; // the run's private folder
        DeploySettings& deploy = wizardState.Deploy;
        UseSandbox(deploy, sandbox);
        deploy.ProductCode = wizardState.ProductCode = "AB-12";
        masks.InstalledGroups = 1;
        masks.InstalledSubGroups = 4;
        clock.now = std::chrono::system_clock::now();
        view.checked["cbPassiveMode"] = true;
        page = std::make_unique<platform::PageLoader>(platform::PageTrust{deploy.TrustedCaFile, {}});
    }

    FetchContext Fetch() { return {state, wizardState, view, log, ftp, *page, clock, formats}; }
    RemoteDirectoryContext Listing() { return {state, view, log, ftp, clock, formats}; }

    // The candidates of the server's program folder, as the server check leaves them.
    void ReadProgramCandidates() {
        wizardState.RemoteProgramFiles.Clear();
        ftp.DoConnectFTP();
        ASSERT_TRUE(ftp.ChangeDirOnHost("/Updates/Velmar"));
        // The server check verifies the release first; the fetch holds each file to it.
        VerifyRelease({state, wizardState, log, ftp, registry, clock});
        ASSERT_TRUE(ftp.DownloadFile("UpdProg.txt", state.ProgramFolder + "UpdProg.txt"));
        ASSERT_TRUE(LoadTextFile(state.ProgramFolder + "UpdProg.txt", wizardState.ProgramCatalog));
        ASSERT_TRUE(DecodeRemoteDirectory(Listing(), wizardState.ProgramCatalog, masks,
                                          wizardState.RemoteProgramFiles));
    }

    // The fetch of every program file among the candidates, as the program step makes it: the
    // files fetched.
    std::vector<std::string> FetchPrograms() {
        std::vector<std::string> fetched;
        FetchFiles(Fetch(), "/Updates/Velmar", state.ProgramFolder, "pbarProgrammi", nullptr, fetched,
                   wizardState.RemoteProgramFiles);
        return fetched;
    }
    // What that fetch raised, in its own words, or "no error".
    std::string FetchError() {
        try {
            FetchPrograms();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    std::string LogText() const {
        std::string text;
        for (const std::string& line : view.resultLines)
            text += line + "\n";
        return text;
    }

    // The verbs the server received, in order, from the FTP side.
    std::vector<std::string> FtpVerbs() const {
        std::vector<std::string> verbs;
        for (const RecordedCommand& command : sandbox.Commands())
            if (command.via == "ftp")
                verbs.push_back(command.cmd + (command.arg.empty() ? "" : " " + command.arg));
        return verbs;
    }

    UpdateServerSandbox sandbox;
    TempDir dir;
    GlobalState state;
    WizardState wizardState;
    TNolvoReg masks;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    platform::FtpClient client;
    FtpSession ftp{{state, wizardState, view, log, client}};
    std::unique_ptr<platform::PageLoader> page;
    // The machine's settings store, where the last installed release is kept.
    platform::SettingsStore store{dir.File("user.reg"), dir.File("system.reg")};
    Registry registry{store};
};
