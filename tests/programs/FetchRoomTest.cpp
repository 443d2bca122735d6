// The room a fetch needs, with sizes around 2^31 and 2^32: each listed size counts whole, and no
// sum wraps round into a small number that any disk has free.
#include "ProgramsFixture.h"

#include "programs/FetchRoom.h"

#include <cstdint>
#include <limits>

namespace {

struct FetchRoomTest : ProgramsFixture {};

constexpr int32_t kMostListed = std::numeric_limits<int32_t>::max();
constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

TEST_F(FetchRoomTest, TheArchiveTakesAtLeastEveryListedByteAndLittleMore) {
    struct Case {
        const char* what;
        std::vector<int32_t> sizes;
        uint64_t bytes; // what the files hold together
    } cases[] = {
        {"nothing", {}, 0},
        {"one file of 2^31 - 1 bytes", {kMostListed}, 2'147'483'647u},
        {"two, past 2^32 together", {kMostListed, kMostListed}, 4'294'967'294u},
        {"three, past 2^32 by far", {kMostListed, kMostListed, kMostListed}, 6'442'450'941u},
        {"a size the listing could not hold counts nothing",
         {-1, std::numeric_limits<int32_t>::min(), 10},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ListingEntry> entries;
        for (int32_t size : c.sizes)
            entries.push_back({-1, "VELMAR.EXE", "", 0, size});
        std::vector<const ListingEntry*> files;
        for (const ListingEntry& entry : entries)
            files.push_back(&entry);
        uint64_t room = ArchiveRoom(files);
        EXPECT_GE(room, c.bytes);
        // Headers, end records and deflate's few bytes a block: well under one percent and 2 KB.
        EXPECT_LE(room - c.bytes, c.bytes / 1000 + 2048 + files.size() * 200);
    }
}

TEST_F(FetchRoomTest, NeedsThatAddUpPastWhat64BitsHoldAreRefused) {
    const std::string folder = dir.Path();
    struct Case {
        const char* what;
        std::vector<uint64_t> needs;
    } cases[] = {
        {"one need of all 64 bits", {kMost}},
        {"two halves and one byte", {kMost / 2 + 1, kMost / 2 + 1}},
        {"the most and one byte more", {kMost, 1}},
        {"2^63 twice", {uint64_t{1} << 63, uint64_t{1} << 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RoomNeed> needs;
        for (uint64_t bytes : c.needs)
            needs.push_back({folder, bytes});
        try {
            CheckRoom(needs, log);
            ADD_FAILURE() << "no refusal";
        } catch (const RoomRefusal& refusal) {
            // 2^64 bytes are 17592186044416 MB: the message says so, not what a wrapped sum says.
            EXPECT_NE(std::string(refusal.what()).find("servono 175921860444"), std::string::npos)
                << refusal.what();
        }
    }
}

} // namespace
