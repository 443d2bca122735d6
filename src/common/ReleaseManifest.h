#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The release manifest: what the maker published in "/Updates/Velmar", signed as one text
// ("Release.manifest", its detached signature beside it in "Release.manifest.sig"). It names
// the release's levels, the time it was made and, for every published file, its size and
// SHA-256, so that each file the updater fetches can be held to what the maker signed.
//
// The text is ASCII (the other bytes of a path are escaped), each line ending in LF:
//
//   Rinnovo-Release-Manifest 1
//   db-level 245
//   notes-level 17
//   made-at 2024-03-15T08:30:00Z
//   rollout 20                                       (optional: the release's stage, 100 without)
//   file 1234 9f86d081...0a08 SQL/000121.SQL         (size, SHA-256 in lower-case hex, path)
//   ...
//   end 2                                            (the number of file lines)
//
// A path is relative to "/Updates/Velmar", its folders separated by "/". Every byte outside the
// printable ASCII range "!".."~", and "%" itself, is written as "%" and two upper-case hex
// digits, so a name with blanks, line ends or any other byte fits on its line. The file lines
// are sorted by path. The "end" line makes a cut text fail, whatever line it is cut at.
//
// "rollout" rolls the release out by stages: only the installations whose draw (0-99) is below
// the percentage take it. It is written only below 100, so that a release for everyone reads as
// it did before the line existed, also for updaters that do not know it.
struct ReleaseFile {
    std::string Path; // as published, "SQL/000121.SQL"
    uint64_t Size = 0;
    std::string Sha256; // 64 lower-case hex digits
};

class ReleaseManifest {
public:
    static constexpr int kFormatVersion = 1;

    int32_t DbLevel = 0;
    int32_t NotesLevel = 0;
    int64_t MadeAt = 0;    // seconds since 1970-01-01 00:00:00 UTC
    int32_t Rollout = 100; // the percentage of installations the release is for, 0 to 100

    // Adds a file; false when the manifest lists one of that path already, without regard to
    // case (the updater matches names that way).
    bool AddFile(ReleaseFile file);
    // The file of that path, without regard to case; null when it is not listed.
    const ReleaseFile* FindFile(std::string_view path) const;
    std::vector<const ReleaseFile*> Files() const; // sorted by path
    size_t FileCount() const { return m_files.size(); }

private:
    std::map<std::string, ReleaseFile> m_files; // by folded path
};

// The manifest's text. Raises RinnovoError for a path the reader would refuse.
std::string WriteReleaseManifest(const ReleaseManifest& manifest);

// Reads a manifest's text. Raises RinnovoError, naming the line and what is wrong with it, for
// any text that is not exactly of the form above: another format version, a line missing or
// out of place, a cut text, a path that is empty, absolute, or has a "." or ".." folder, a path
// listed twice (also in another case), a size or digest of the wrong form, a rollout that is not
// a whole percentage from 0 to 100.
ReleaseManifest ParseReleaseManifest(std::string_view text);

// Why a path cannot stand in a manifest, empty when it can.
std::string ReleasePathProblem(std::string_view path);

// "2024-03-15T08:30:00Z"; and back, false for any other form or an impossible date.
std::string UtcTimeText(int64_t secondsSince1970);
bool ParseUtcTime(std::string_view text, int64_t& secondsSince1970);

// The levels that the release file "Release.txt" publishes, read as the updater reads them: from
// its second line, "database level:notes level", when it has exactly two lines; a field that is
// not an integer counts as 0. False, with both levels 0, for a file of another line count.
bool ReleaseFileLevels(const std::vector<std::string>& lines, int32_t& dbLevel, int32_t& notesLevel);
