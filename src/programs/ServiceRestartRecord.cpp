/*
 * Stores a set of ServiceTable rows as a text file of service names and turns such a file back
 * into bits. Because names and not row numbers reach the disk, a record still reads correctly
 * after the table's rows are reordered.
 */
#include "programs/ServiceRestartRecord.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFields.h"
#include "common/TextFiles.h"
#include "platform/FileIo.h"
#include "programs/ServiceTable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string ServiceRestartRecordPath(const GlobalState& state) {
    return state.ProgramFolder + kServiceRestartRecordFile;
}

void WriteServiceRestartRecord(const GlobalState& state, const std::bitset<16>& rows) {
    const std::string path = ServiceRestartRecordPath(state);
    if (rows.none()) {
        // A record that is already gone counts as removed, so clearing twice raises nothing.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT)
            throw RinnovoError("Impossibile eliminare il file \"" + path + "\": " + std::strerror(errno));
        return;
    }
    std::string bytes;
    // The table has 14 rows, so bits 14 and 15 of the set are not written.
    for (size_t row = 0; row < ServiceTable.size(); ++row)
        if (rows.test(row))
            bytes += std::string(ServiceTable[row].ServiceName) + "\r\n";
    std::string error;
    if (!platform::WriteFileAtomically(path, bytes, 0600, error))
        throw RinnovoError("Impossibile scrivere il file \"" + path + "\": " + error);
}

std::bitset<16> ReadServiceRestartRecord(const GlobalState& state) {
    std::vector<std::string> lines;
    std::bitset<16> rows;
    if (!LoadTextFile(ServiceRestartRecordPath(state), lines))
        return rows;
    // A line that matches no table name sets nothing, and a repeated name sets the same bit again.
    for (const std::string& line : lines)
        for (size_t row = 0; row < ServiceTable.size(); ++row)
            if (SameText(TrimBlanks(line), ServiceTable[row].ServiceName))
                rows.set(row);
    return rows;
}
