/*
 * Gives each test a temporary program folder and a log that writes to a scripted view under a fake
 * clock, so messages can be read back and compared. The helpers below build dates for expected
 * values and clock settings.
 */
#pragma once

#include "common/DateTime.h"
#include "common/GlobalState.h"
#include "common/RegionalFormats.h"
#include "common/UpdateLog.h"
#include "support/FakeClock.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A program folder of its own, the session state, a log and a clock for each test.
struct ProgramsFixture : ::testing::Test {
    // The slash is needed because folders and file names are appended to this string directly.
    ProgramsFixture() { state.ProgramFolder = dir.Path() + "/"; }

    // The messages logged so far, without their time stamps.
    std::vector<std::string> Logged() const {
        std::vector<std::string> messages;
        // Assumes that all stamps are as long as the one made now.
        size_t stampLength = log.LogTimestamp().size();
        for (const std::string& line : view.resultLines)
            messages.push_back(line.substr(stampLength));
        return messages;
    }

    TempDir dir;
    GlobalState state;
    ScriptedView view;
    FakeClock clock;
    RegionalFormats formats = RegionalFormats::Italian();
    // Must stay below the four members it is built from, since members are constructed in
    // declaration order.
    UpdateLog log{state, view, clock, formats};
};

inline std::chrono::system_clock::time_point LocalMoment(int year, int month, int day, int hour = 0,
                                                         int minute = 0, int second = 0) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime decide whether summer time applies.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

inline TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}
