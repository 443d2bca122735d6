#pragma once

#include "refdata/TNRAMTable.h"
#include "refdata/TransferStreamFormat.h"

#include <string>

// An in-memory table that knows the transfer file it comes from.
class TNTransferTable : public TNRAMTable {
public:
    using TNRAMTable::TNRAMTable;

    const std::string& FileName() const { return m_fileName; }
    void SetFileName(std::string fileName) { m_fileName = std::move(fileName); }
    // The format the file is read with; it must outlive the table's loads.
    void SetDefaultFormat(const TransferStreamFormat& format) { m_format = &format; }

    // The file's fields and rows replace the table's, which is then open on its first row.
    // Raises RinnovoError: "Nome file mancante, impossibile caricare", "Il file "<name>" non
    // esiste", or the reason the file does not read; the table is then left as it was.
    void LoadTransferFile();

private:
    std::string m_fileName;
    const TransferStreamFormat* m_format = nullptr;
};
