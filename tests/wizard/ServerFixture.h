#pragma once

#include "database/DatabaseConnection.h"
#include "platform/UdpClient.h"
#include "programs/SessionFixture.h"
#include "server/ReleaseVerification.h"
#include "wizard/SelfUpdate.h"
#include "wizard/ServerCheck.h"

#include <memory>

// The server check's pieces as the wizard wires them, over the sandbox update server and a
// throwaway program folder, with the scripted view answering.
struct ServerFixture : SessionFixture {
    explicit ServerFixture(UpdateServerSandbox::Options options = {}) : SessionFixture(options) {
        view.dialogResults = {DialogResult::Ok};
        BuildPieces();
    }

    void BuildPieces() {
        selfUpdate = std::make_unique<SelfUpdate>(Fetch());
        serverCheck = std::make_unique<ServerCheck>(ServerCheck::Context{
            state, wizardState, masks, view, log, ftp, *page, dbVelmar, udp, *selfUpdate, clock, formats,
            secondParameter, state.ProgramFolder + "NolvoUpdate.EXE", registry});
    }

    // The start of the server check: the release's signed manifest.
    void VerifyServerRelease() { VerifyRelease({state, wizardState, log, ftp, registry, clock}); }

    DatabaseConnection dbVelmar;
    platform::UdpClient udp;
    std::unique_ptr<SelfUpdate> selfUpdate;
    std::unique_ptr<ServerCheck> serverCheck;
    std::string secondParameter;
};
