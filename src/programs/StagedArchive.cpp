/*
 * Keeps an archive, whole or in part, beside a text record of the request and the server archive
 * its bytes belong to. Matching compares that record with the present request and clears both
 * files when they differ. Record must come before the first byte is fetched, since it removes any
 * archive already there. The object holds only paths, so what passes from one run to the next is
 * on disk.
 */
#include "programs/StagedArchive.h"

#include "common/RinnovoError.h"
#include "platform/FileIo.h"
#include "platform/KeptFiles.h"

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

const char kRecordName[] = "archivio.txt";

// Matching rebuilds this text to compare it with the file, so a change of layout here makes
// records written earlier fail to match.
std::string RecordText(const std::vector<std::string>& asked, const ArchiveIdentity& identity) {
    std::string text = std::to_string(identity.size) + "\n" + identity.time + "\n";
    for (const std::string& line : asked)
        text += line + "\n";
    return text;
}

} // namespace

// The archive and record paths are built from m_folder, which must therefore stay declared before
// them.
StagedArchive::StagedArchive(const std::string& programFolder, const std::string& archiveName)
    : m_folder(programFolder + kStagingFolder + "/"), m_archivePath(m_folder + archiveName),
      m_recordPath(m_folder + kRecordName) {
    platform::HeldFolder program, staging;
    std::string error;
    if (!platform::OpenFolder(programFolder, program, error) ||
        !platform::OpenPrivateFolder(program.Fd(), kStagingFolder, true, staging, error))
        throw RinnovoError("La cartella \"" + m_folder +
                           "\" per l'archivio in arrivo non può essere usata: " + error);
}

ArchiveIdentity StagedArchive::Matching(const std::vector<std::string>& asked) {
    std::string bytes, error;
    if (platform::ReadWholeFile(m_recordPath, bytes, error) == platform::ReadResult::Ok) {
        std::istringstream lines(bytes);
        ArchiveIdentity identity;
        std::string size;
        if (std::getline(lines, size) && std::getline(lines, identity.time)) {
            try {
                identity.size = std::stoll(size);
            } catch (const std::exception&) {
                identity.size = -1;
            }
            // The whole text is compared, so the order of the asked lines counts. A size line
            // "120x", which stoll reads as 120, is refused too, because RecordText writes "120".
            if (identity.Known() && bytes == RecordText(asked, identity))
                return identity;
        }
    }
    Discard();
    return {};
}

uint64_t StagedArchive::StagedBytes() const {
    platform::FileStamp stamp;
    std::string error;
    // An archive that cannot be examined, such as a missing one, counts as 0 bytes.
    return platform::StampOf(m_archivePath, stamp, error) ? stamp.size : 0;
}

void StagedArchive::Record(const std::vector<std::string>& asked, const ArchiveIdentity& identity) {
    // The bytes of another archive must never be taken for the start of this one.
    std::remove(m_archivePath.c_str());
    std::string error;
    if (!platform::WriteFileAtomically(m_recordPath, RecordText(asked, identity), 0600, error))
        throw RinnovoError("Impossibile scrivere il file \"" + m_recordPath + "\": " + error);
}

void StagedArchive::Discard() {
    std::remove(m_archivePath.c_str());
    std::remove(m_recordPath.c_str());
}

void StagedArchive::Done() {
    Discard();
    // Only an empty folder goes; rmdir never follows a link.
    rmdir(m_folder.c_str());
}
