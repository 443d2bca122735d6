#pragma once

#include "programs/ArchiveDownload.h"

#include <cstdint>
#include <string>
#include <vector>

// The program step's archive waits in "InArrivo/" of the program folder (root's, mode 700) from
// its first byte until every file it brings is in place, so that it is fetched and checked while
// the suite still runs. A run that ends before (stopped, the line lost) leaves it there with a
// record of what it is: the files the server was asked for, each with the size and time the
// listing gave it, and the server's size and time stamp for the archive. A next run that asks for
// the same files uses a whole archive as it is, and goes on from a part while the server still
// offers that archive (the notes, fetched first, come in an archive of the same name and so
// usually take its place); otherwise it removes what is there. What is reused is only bytes: the
// archive is tested and held to the signed manifest again before any file is replaced.
inline constexpr const char* kStagingFolder = "InArrivo";

class StagedArchive {
public:
    // Opens the staging folder in `programFolder` (its trailing separator included), made when
    // missing; raises RinnovoError when a link, another user's folder or anything but a folder
    // stands in its place.
    StagedArchive(const std::string& programFolder, const std::string& archiveName);

    const std::string& ArchivePath() const { return m_archivePath; }
    // What stands of the archive: its bytes so far.
    uint64_t StagedBytes() const;

    // The server's archive the staged bytes belong to when the record names exactly `asked` (the
    // lines of the request, each with its listing's size and time); unknown otherwise, and then
    // whatever was staged is removed.
    ArchiveIdentity Matching(const std::vector<std::string>& asked);
    // Written before the archive's first byte: what it is, for the next run.
    void Record(const std::vector<std::string>& asked, const ArchiveIdentity& identity);
    // The archive and its record.
    void Discard();
    // Once its files are in place: the archive, its record and the folder, when nothing else is
    // in it.
    void Done();

private:
    std::string m_folder;
    std::string m_archivePath;
    std::string m_recordPath;
};
