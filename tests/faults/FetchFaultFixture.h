#pragma once
// A session with the server as the fetch of the programs meets it, for faults made during that
// fetch: the fetch's error in its own words, and the program folder as the operator's programs
// find it.
#include "faults/FolderContents.h"
#include "programs/SessionFixture.h"

#include <map>
#include <string>
#include <vector>

struct FetchFaultFixture : SessionFixture {
    // What the fetch of every program file asked for raised, or "no error".
    std::string FetchError() {
        std::vector<std::string> fetched;
        try {
            FetchFiles(Fetch(), "/Updates/Velmar", state.ProgramFolder, "pbarProgrammi", nullptr, fetched,
                       wizardState.RemoteProgramFiles);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    // The program folder but what the fetch keeps for support (the request list, the log and
    // the catalogue it read).
    std::map<std::string, std::string> ProgramFiles() const {
        std::map<std::string, std::string> contents = FolderContents(state.ProgramFolder);
        for (const char* kept : {"AB-12.lst", "Rinnovo.log", "UpdProg.txt"})
            contents.erase(kept);
        return contents;
    }
};
