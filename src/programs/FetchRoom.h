#pragma once

#include "common/ListingList.h"
#include "common/RinnovoError.h"
#include "common/UpdateLog.h"

#include <cstdint>
#include <string>
#include <vector>

// The room a fetch needs, checked before the server is asked for the archive: the archive
// itself in its local folder, every new file written beside the old one it replaces (both are on
// the disk until the rename), and the copy of the release kept for going back.
struct RoomNeed {
    std::string folder; // where the bytes go; a folder about to be made counts on its parent's disk
    uint64_t bytes = 0;
};

// The bytes a listed file takes as the room counts them: its listed size, a negative one none.
uint64_t ListedSize(const ListingEntry& entry);

// The most the server's zip archive of `files` takes, by their listed sizes: each file's data,
// stored or deflated (deflate grows what it cannot shrink by a few bytes a block), with its local
// and central headers and data descriptor, Zip64 fields included, and the archive's end records.
uint64_t ArchiveRoom(const std::vector<const ListingEntry*>& files);

// The refusal of a fetch for want of room: raised before the server is asked for anything, so
// that nothing has changed on either side.
class RoomRefusal : public RinnovoError {
public:
    using RinnovoError::RinnovoError;
};

// Adds the needs up by file system (a sum past what 64 bits hold counts as the most they hold)
// and raises RoomRefusal, in Italian and logged, naming the
// room needed and the room free in MB, when a file system has less; RinnovoError when the room of
// a folder cannot be read.
void CheckRoom(const std::vector<RoomNeed>& needs, UpdateLog& log);
