/*
 * Builds a ServerCheck with all it depends on and offers helpers to read what a run left behind.
 * The constructor fills the settings and the scripted answers first, then BuildPieces makes the
 * page loader, the self-update and the check from them. The pieces work on the fixture's own
 * state, view, log and FTP session, so a test prepares those members, runs a piece and looks at
 * the same members, or at LogText and FtpVerbs.
 */
#pragma once

#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "platform/FtpClient.h"
#include "platform/PageLoader.h"
#include "programs/FetchFiles.h"
#include "server/FtpSession.h"
#include "server/SelfUpdate.h"
#include "server/ServerCheck.h"
#include "support/FakeClock.h"
#include "support/SandboxSettings.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/UpdateServerSandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

// The server check's pieces as the wizard wires them, over the sandbox update server and a
// throwaway program folder, with the scripted view answering.
struct ServerFixture : ::testing::Test {
    explicit ServerFixture(UpdateServerSandbox::Options options = {}) : sandbox(options) {
        std::filesystem::create_directories(dir.File("Velmar"));
        // The closing slash is part of the value: BuildPieces appends "NolvoUpdate.EXE" to it
        // directly.
        state.ProgramFolder = dir.File("Velmar") + "/";
        DeploySettings& deploy = wizardState.Deploy;
        // Runs before the product code is set, so the value assigned below is the one that stays.
        UseSandbox(deploy, sandbox);
        deploy.ProductCode = wizardState.ProductCode = "AB-12";
        masks.InstalledGroups = 1;
        masks.InstalledSubGroups = 4;
        clock.now = std::chrono::system_clock::now();
        view.checked["cbPassiveMode"] = true;
        view.dialogResults = {DialogResult::Ok};
        BuildPieces();
    }

    // Reads TrustedCaFile and ProgramFolder at the moment of the call, so a test that changes
    // either must call it again. The order matters, because serverCheck is handed *selfUpdate.
    void BuildPieces() {
        page =
            std::make_unique<platform::PageLoader>(platform::PageTrust{wizardState.Deploy.TrustedCaFile, {}});
        selfUpdate = std::make_unique<SelfUpdate>(SelfUpdate::Context{
            state, wizardState, view, log, ftp, formats,
            [this](const std::string& remoteFolder, const std::string& localFolder, const std::string& bar,
                   const NameValueList& candidates) {
                std::vector<std::string> fetched;
                // Fetch() is evaluated at each download, so the callback uses the page loader that
                // is current then.
                FetchFiles(Fetch(), remoteFolder, localFolder, bar, nullptr, fetched, candidates);
                return fetched;
            }});
        serverCheck = std::make_unique<ServerCheck>(
            ServerCheck::Context{state, wizardState, masks, view, log, ftp, *selfUpdate, clock, formats,
                                 secondParameter, state.ProgramFolder + "NolvoUpdate.EXE"});
    }

    FetchContext Fetch() { return {state, wizardState, view, log, ftp, *page, clock, formats}; }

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

    // Members are built in this order and destroyed in reverse: log needs state, view, clock and
    // formats before it, ftp needs log and client, and the three pieces go before all of these.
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
    std::unique_ptr<SelfUpdate> selfUpdate;
    std::unique_ptr<ServerCheck> serverCheck;
    std::string secondParameter;
};
