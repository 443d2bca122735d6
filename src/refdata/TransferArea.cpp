/*
 * Keeps the transfer tables of one refresh from preparation to release. Preparing makes the folder
 * and copies the format; each table opened afterwards keeps a pointer to that copy and loads its
 * file through it. A failed load is turned into a flag and a stored message, and release frees the
 * tables before it drops the format they point to.
 */
#include "refdata/TransferArea.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"

#include <algorithm>
#include <cstdio>

void TransferArea::PrepareTransferArea(const std::string& tempFolder) {
    std::string folder = tempFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += "VelmarRamTables/";
    std::string error;
    if (!platform::FolderExists(folder) && !platform::CreateFolders(folder, 0700, error))
        throw RinnovoError("Impossibile creare la cartella \"" + folder +
                           "\". Controllare le autorizzazioni dell'utente");
    // Nothing has changed up to here, so a folder that cannot be made leaves an already prepared
    // area as it was.
    m_transferFolder = folder;
    m_tables.clear();
    m_format = m_settings;
}

TNTransferTable& TransferArea::OpenTransferTable(bool& notLoaded, const std::string& name,
                                                 const std::string& fileName) {
    if (!m_format)
        throw RinnovoError("Area delle tabelle di trasferimento non preparata");
    std::string registered = "T_" + name;
    auto earlier = std::find_if(m_tables.begin(), m_tables.end(),
                                [&](const Entry& entry) { return entry.table->Name() == registered; });
    if (earlier != m_tables.end()) {
        earlier->table->Close();
        // This frees the earlier table, so references and pointers to it are invalid from here on.
        m_tables.erase(earlier);
    }
    Entry& entry = m_tables.emplace_back(Entry{std::make_unique<TNTransferTable>(registered), {}});
    TNTransferTable& table = *entry.table;
    table.SetDefaultFormat(*m_format);
    // Set even when nothing is loaded: release finds the file to delete by this name.
    table.SetFileName(fileName);
    if (!notLoaded && !platform::FileExists(fileName))
        notLoaded = true;
    if (!notLoaded) {
        try {
            table.LoadTransferFile();
            table.Open();
        } catch (const std::exception& error) {
            notLoaded = true;
            entry.loadError = error.what();
        }
    }
    return table;
}

TNTransferTable* TransferArea::FindTransferTable(const std::string& registeredName) const {
    for (const Entry& entry : m_tables)
        if (entry.table->Name() == registeredName)
            return entry.table.get();
    return nullptr;
}

std::string TransferArea::LoadError(const std::string& registeredName) const {
    for (const Entry& entry : m_tables)
        if (entry.table->Name() == registeredName)
            return entry.loadError;
    return {};
}

void TransferArea::ReleaseTransferArea(bool deleteFiles) {
    if (!m_format)
        return;
    while (!m_tables.empty()) {
        const std::string& fileName = m_tables.front().table->FileName();
        if (deleteFiles && !fileName.empty() && platform::FileExists(fileName))
            std::remove(fileName.c_str());
        // Erased after the deletion, since fileName refers into this table.
        m_tables.erase(m_tables.begin());
    }
    m_format.reset();
}
