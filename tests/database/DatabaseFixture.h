#pragma once

#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "database/OpenDatabase.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// A program folder with its alias file, the connection, and the scripted view answering.
struct DatabaseFixture : ::testing::Test {
    DatabaseFixture() {
        std::filesystem::create_directories(dir.File("Velmar"));
        std::filesystem::create_directories(dir.File("tmp"));
        state.ProgramFolder = dir.File("Velmar") + "/";
        state.TempFolder = dir.File("tmp") + "/";
        clock.now = std::chrono::system_clock::now();
        // No server of this machine is asked: a test that wants one starts its own.
        wizardState.Deploy.LocalDatabasePort = 0;
    }
    // The program makes its folder the current one; a test that does so gives it back.
    ~DatabaseFixture() override { std::filesystem::current_path(m_startFolder); }
    // One section per alias, "Database=" its connection string.
    void WriteAliases(const std::vector<std::pair<std::string, std::string>>& aliases) const {
        std::string text;
        for (const auto& [alias, database] : aliases)
            text += "[" + alias + "]\r\nDatabase=" + database + "\r\nSQLDIALECT=3\r\n";
        dir.Write("Velmar/VelmarAliases.ini", text);
    }
    DatabaseContext Database() {
        return {
            state, wizardState, view, log, dbVelmar, formats, {state.ProgramFolder, dir.File("etc") + "/"}};
    }

    TempDir dir;
    GlobalState state;
    WizardState wizardState;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    UpdateLog log{state, view, clock, formats};
    DatabaseConnection dbVelmar;

private:
    std::filesystem::path m_startFolder = std::filesystem::current_path();
};
