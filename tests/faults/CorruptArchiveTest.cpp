// Archives spoilt on the server or on the way, each with every file asked for in it: the test
// pass refuses them before anything is written, wherever the damage lies.
#include "faults/FetchFaultFixture.h"

#include <functional>

namespace {

struct CorruptArchive : FetchFaultFixture {
    CorruptArchive() { ReadProgramCandidates(); }
};

} // namespace

TEST_F(CorruptArchive, NothingIsExtractedFromASpoiltArchive) {
    dir.Write("Velmar/VELMAR.EXE", "the old program");
    dir.Write("Velmar/Contab.EXE", "the old accounts");
    const std::map<std::string, std::string> before = ProgramFiles();
    const std::string archive = state.ProgramFolder + "AB-12.zip";

    // The archive as it came, cut to `size` once it is on the disk and before it is tested.
    auto cutTo = [&](std::function<uintmax_t(uintmax_t)> size) {
        return [this, archive, size] {
            bool cut = false;
            view.onPump = [this, archive, size, cut]() mutable {
                if (!cut && view.statusPanels[1] == "Decompressione...") {
                    cut = true;
                    std::filesystem::resize_file(archive, size(std::filesystem::file_size(archive)));
                }
            };
        };
    };
    auto mode = [this](const char* name) {
        return [this, name] { sandbox.SetFaults({{"corrupt_zip", name}}); };
    };
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"cut in half on the server", mode("truncated")},
        {"no zip at all", mode("garbage")},
        {"the first entry's checksum", mode("crc")},
        {"the last entry's checksum", mode("crc_last")},
        {"a byte of the last entry's data", mode("flipped")},
        {"the last byte missing", mode("short")},
        {"no byte", cutTo([](uintmax_t) { return 0; })},
        {"inside the first header", cutTo([](uintmax_t) { return 20; })},
        {"a third", cutTo([](uintmax_t size) { return size / 3; })},
        {"two thirds", cutTo([](uintmax_t size) { return size * 2 / 3; })},
        {"the end record lost", cutTo([](uintmax_t size) { return size - 22; })},
        {"one byte short on the way", cutTo([](uintmax_t size) { return size - 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.ClearFaults();
        view.onPump = nullptr;
        c.spoil();
        EXPECT_EQ(FetchError(), "Il file compresso non è valido o è corrotto");
        EXPECT_EQ(Differences(before, ProgramFiles()), std::vector<std::string>{})
            << "nothing written, and the archive gone";
        EXPECT_FALSE(view.zipProgressVisible);
    }
    view.onPump = nullptr;
    sandbox.ClearFaults();
    EXPECT_EQ(FetchError(), "no error") << "the same request with a sound archive";
    EXPECT_NE(ProgramFiles(), before);
}
