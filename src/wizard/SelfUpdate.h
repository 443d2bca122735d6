#pragma once

#include "programs/FetchFiles.h"

#include <string>

// The updater keeps itself current: when the server's NolvoUpdate.EXE differs from the local
// one, the new copy is fetched into a staging folder, checked against the maker's signature
// ("NolvoUpdate.EXE.sig" beside it on the server) and only then moved over the real file.
class SelfUpdate {
public:
    // The new copy comes through the program fetch.
    explicit SelfUpdate(FetchContext context);

    // True when a newer, correctly signed updater now stands in the program folder. Raises
    // "Operazione interrotta" when the run was stopped, and the fetch's errors.
    bool UpdateSelf();

    std::string StagingFolder() const;

    // Holds a copy of the server's updater to the maker's signature: fetches
    // "NolvoUpdate.EXE.sig" from the session's folder to `copy` + ".sig" and checks the copy's
    // bytes with it. False, with the reason, when the signature is missing or does not hold.
    bool SignatureHolds(const std::string& copy, std::string& problem);

private:
    bool InstallStagedCopy();

    FetchContext m_context;
};
