/*
 * Fills an in-memory table from its transfer file: the bytes are read whole, parsed into
 * definitions and rows, and handed to the base table in one step.
 */
#include "refdata/TNTransferTable.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "refdata/TransferFileReader.h"

void TNTransferTable::LoadTransferFile() {
    if (m_fileName.empty())
        throw RinnovoError("Nome file mancante, impossibile caricare");
    if (!platform::FileExists(m_fileName))
        throw RinnovoError("Il file \"" + m_fileName + "\" non esiste");
    std::string bytes;
    std::string error;
    if (platform::ReadWholeFile(m_fileName, bytes, error) != platform::ReadResult::Ok)
        throw RinnovoError("Impossibile leggere il file \"" + m_fileName + "\": " + error);
    TransferStreamFormat defaultFormat;
    TransferFileData data;
    // The parser's messages give a byte offset, so the file's name is added here; Load stands
    // outside the try and its errors pass unchanged.
    try {
        data = ReadTransferFile(bytes, m_format ? *m_format : defaultFormat);
    } catch (const RinnovoError& failure) {
        throw RinnovoError("Il file \"" + m_fileName + "\" non è una tabella valida: " + failure.what());
    }
    Load(std::move(data.fields), std::move(data.records));
}
