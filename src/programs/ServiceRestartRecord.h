#pragma once

#include "common/GlobalState.h"

#include <bitset>
#include <string>

// What the run owes the suite's services, kept on disk while it owes it: the rows of ServiceTable
// it must start again at its end, written before it stops the first one and removed once they
// run again. A run that dies (killed, a crashing update library, the power gone) leaves the file
// behind, and the next start of the wizard starts those services before anything else. One
// service name per line ("srvVelmarDBService"); only the names of the table count, so the file
// can name no other unit of the machine. Root's, mode 600, in the program folder.
inline constexpr const char* kServiceRestartRecordFile = "Rinnovo-services.txt";

std::string ServiceRestartRecordPath(const GlobalState& state);

// Replaces the record with `rows`; an empty set removes it. Raises RinnovoError when it cannot:
// a run that cannot note what it owes must not stop anything.
void WriteServiceRestartRecord(const GlobalState& state, const std::bitset<16>& rows);

// The rows a record names; none when there is no record. A record that cannot be read raises.
std::bitset<16> ReadServiceRestartRecord(const GlobalState& state);
