#pragma once

#include "refdata/TNTransferTable.h"
#include "refdata/TransferStreamFormat.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The transfer tables of one refresh: the working folder, the open tables (named "T_" + their
// table name) and the one format their files are read with. Prepared once and released once per
// refresh; releasing can delete the tables' files. The tables go with the area.
class TransferArea {
public:
    explicit TransferArea(TransferStreamFormat format = {}) : m_settings(format) {}
    ~TransferArea() { ReleaseTransferArea(false); }
    TransferArea(const TransferArea&) = delete;
    TransferArea& operator=(const TransferArea&) = delete;

    // TransferFolder becomes `tempFolder` + "VelmarRamTables/", made (mode 0700, with any missing
    // parent) when absent. Raises "Impossibile creare la cartella "<folder>". Controllare le
    // autorizzazioni dell'utente" when it cannot be made.
    void PrepareTransferArea(const std::string& tempFolder);
    bool Prepared() const { return m_format.has_value(); }
    const std::string& TransferFolder() const { return m_transferFolder; }

    // A new table for `fileName`, registered as "T_" + `name` in place of an earlier one of that
    // name. `notLoaded` true on entry asks for an empty table; true on return says the table
    // was not loaded (no file, or one that does not read): it is then empty and closed. Never
    // raises for the file; raises when the area is not prepared.
    TNTransferTable& OpenTransferTable(bool& notLoaded, const std::string& name, const std::string& fileName);
    // The registered table of that name (with "T_"), or null.
    TNTransferTable* FindTransferTable(const std::string& registeredName) const;
    size_t TableCount() const { return m_tables.size(); }
    // Why the last table of that name did not load; empty when it did or was not tried.
    std::string LoadError(const std::string& registeredName) const;

    // Frees every table and, with deleteFiles, deletes their files (a file that cannot be
    // deleted stays, without a word). A second call does nothing.
    void ReleaseTransferArea(bool deleteFiles);

private:
    struct Entry {
        std::unique_ptr<TNTransferTable> table;
        std::string loadError;
    };

    TransferStreamFormat m_settings;
    std::string m_transferFolder;
    std::vector<Entry> m_tables;
    std::optional<TransferStreamFormat> m_format; // present while the area is prepared
};
