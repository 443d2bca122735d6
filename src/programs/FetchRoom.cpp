#include "programs/FetchRoom.h"

#include "platform/DiskRoom.h"

#include <map>

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

// Local header (30) with its Zip64 field (20), data descriptor (24), central header (46) with
// its Zip64 field (28), and the name twice.
constexpr uint64_t kEntryHeaders = 30 + 20 + 24 + 46 + 28;
// The end records (Zip64 end, its locator, the classic end) and room for an archive comment.
constexpr uint64_t kArchiveEnd = 56 + 20 + 22 + 1024;

// Room adds up without wrapping round: a need past the largest number is still more than any
// disk has.
uint64_t Plus(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// In MB with one decimal, as Italian writes it ("1,2 MB"): what is needed rounded up, what is
// free rounded down, so that the two never read as enough when they are not. Worked out in whole
// megabytes and the tenths of the rest, so that no number of bytes overflows.
std::string Megabytes(uint64_t bytes, bool roundUp) {
    const uint64_t rest = bytes % kMegabyte * 10;
    uint64_t tenths = bytes / kMegabyte * 10 + rest / kMegabyte;
    if (roundUp && rest % kMegabyte != 0)
        ++tenths;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

} // namespace

uint64_t ListedSize(const ListingEntry& entry) {
    return entry.Size < 0 ? 0 : static_cast<uint64_t>(entry.Size);
}

uint64_t ArchiveRoom(const std::vector<const ListingEntry*>& files) {
    uint64_t room = kArchiveEnd;
    for (const ListingEntry* file : files) {
        uint64_t size = ListedSize(*file);
        // A stored deflate block holds at most 16383 bytes here and costs 5 more; zlib's bound
        // adds a few.
        room = Plus(room, size);
        room = Plus(room, (size / 16383 + 1) * 5 + 13 + kEntryHeaders + 2 * file->FileName.size());
    }
    return room;
}

void CheckRoom(const std::vector<RoomNeed>& needs, UpdateLog& log) {
    struct Disk {
        std::string folder; // the first folder of the needs on it, to name it
        uint64_t freeBytes = 0;
        uint64_t needed = 0;
    };
    std::map<uint64_t, Disk> disks;
    std::vector<uint64_t> order;
    for (const RoomNeed& need : needs) {
        platform::FileSystemRoom room;
        std::string error;
        if (!platform::ReadFileSystemRoom(need.folder, room, error)) {
            std::string message = "Impossibile leggere lo spazio libero sul disco: " + error;
            log.LogMessage(message);
            throw RinnovoError(message);
        }
        auto [disk, added] = disks.try_emplace(room.device, Disk{need.folder, room.freeBytes, 0});
        if (added)
            order.push_back(room.device);
        disk->second.needed = Plus(disk->second.needed, need.bytes);
    }
    for (uint64_t device : order) {
        const Disk& disk = disks[device];
        if (disk.needed <= disk.freeBytes)
            continue;
        std::string message = "Spazio su disco insufficiente per l'aggiornamento: servono " +
                              Megabytes(disk.needed, true) + ", liberi " + Megabytes(disk.freeBytes, false) +
                              " (cartella \"" + disk.folder +
                              "\"). Nessun file è stato modificato: liberare spazio sul disco e ripetere "
                              "l'aggiornamento.";
        log.LogMessage(message);
        throw RoomRefusal(message);
    }
}
