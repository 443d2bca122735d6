#pragma once
// A session with the server as the fetch of the programs meets it, for faults made during that
// fetch (its error in its own words is the session's FetchError), and the program folder as the
// operator's programs find it.
#include "faults/FolderContents.h"
#include "programs/SessionFixture.h"

#include <map>
#include <string>

struct FetchFaultFixture : SessionFixture {
    // The program folder but what the fetch keeps for support (the request list, the log and
    // the catalogue it read).
    std::map<std::string, std::string> ProgramFiles() const {
        std::map<std::string, std::string> contents = FolderContents(state.ProgramFolder);
        for (const char* kept : {"AB-12.lst", "Rinnovo.log", "UpdProg.txt"})
            contents.erase(kept);
        return contents;
    }
};
