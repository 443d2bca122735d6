#pragma once

#include "common/RunRecord.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

// The process-wide record of flags, paths and server-published numbers. One instance lives
// from process start to process end and is passed to whatever needs it.
struct GlobalState {
    std::string ProgramFolder; // with trailing separator; also the current folder
    std::string TempFolder;    // with trailing separator
    bool DebugMode = false;    // the debug flag file exists
    bool DebugDownload = false;
    bool UseVezEvovaza = false;
    std::string VezEvovazaServer;
    std::string ConfiguredAliases; // comma text of the aliases to update

    // Every long step stops when either flag is set.
    bool ConnectionFailed = false;
    bool AbortRequested = false;
    // The operator stopped the update run ("Interrompi", a stop signal, the window's close box):
    // what is still to come of it is skipped. Unlike AbortRequested, which each FTP command
    // clears, it stays set until the run has ended.
    bool RunStopped = false;
    // The one test of every long step: stopped, aborted, or the connection lost.
    bool SetOff() const { return AbortRequested || ConnectionFailed || RunStopped; }

    bool ForcedUpdate = false;
    bool DoMunicipalities = false;
    bool DoDictionary = false;
    std::bitset<16> StoppedServices;
    std::bitset<16> ServicesToStart;
    std::string FtpUser;
    std::string FtpPassword;
    int32_t PublishedDbLevel = 0;
    int32_t PublishedNotesLevel = 0;

    // "--plan": the server and the databases are read, nothing is written anywhere, not even the
    // log file.
    bool PlanMode = false;
    // "--ignore-rollout": a release rolled out by stages is taken here at once, whatever the draw.
    bool IgnoreRollout = false;
    // What the run did so far, for its report.
    RunRecord Record;

    // English month names of the server's listings.
    static constexpr std::array<const char*, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};
