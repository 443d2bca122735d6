// The text form of a listing entry: what EncodeListingEntry writes, DecodeListingEntry reads back
// as it was, in each regional format a machine may have; any other text is read without raising,
// and what it gives is written and read back the same.
#include "FuzzSupport.h"
#include "programs/ListingEntry.h"

#include <array>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

struct Formats {
    const char* shortDate;
    const char* longTime;
    bool twoDigitYear;
};

// Short date and long time of the regional settings of C, it_IT, en_US, de_DE, en_GB and ja_JP.
const std::array<Formats, 6> kFormats = {{{"%m/%d/%y", "%H:%M:%S", true},
                                          {"%d/%m/%Y", "%H:%M:%S", false},
                                          {"%m/%d/%Y", "%I:%M:%S %p", false},
                                          {"%d.%m.%Y", "%H:%M:%S", false},
                                          {"%d/%m/%y", "%H:%M:%S", true},
                                          {"%Y年%m月%d日", "%H時%M分%S秒", false}}};

bool SameEntry(const ListingEntry& a, const ListingEntry& b) {
    return a.Id == b.Id && a.FileName == b.FileName && a.Folder == b.Folder && a.TimeStamp == b.TimeStamp &&
           a.Size == b.Size;
}

std::string Described(const ListingEntry& entry) {
    return "{" + std::to_string(entry.Id) + ", " + Shown(entry.FileName) + ", " + Shown(entry.Folder) + ", " +
           std::to_string(entry.TimeStamp) + ", " + std::to_string(entry.Size) + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    FuzzSession session(folder);
    FuzzedDataProvider input(data, size);
    const Formats& chosen = kFormats[input.ConsumeIntegralInRange<size_t>(0, kFormats.size() - 1)];
    RegionalFormats formats(chosen.shortDate, chosen.longTime);

    // A two-digit year says only which year of 1950..2049 is meant.
    int year = chosen.twoDigitYear ? input.ConsumeIntegralInRange(1950, 2049)
                                   : input.ConsumeIntegralInRange(1, 9999);
    int month = input.ConsumeIntegralInRange(1, 12);
    int day = input.ConsumeIntegralInRange(1, 31);
    while (!IsValidDateTime(year, month, day))
        --day;
    int hour = input.ConsumeIntegralInRange(0, 23), minute = input.ConsumeIntegralInRange(0, 59),
        second = input.ConsumeIntegralInRange(0, 59);
    ListingEntry entry;
    entry.Id = input.ConsumeIntegral<int32_t>();
    entry.Size = input.ConsumeIntegral<int32_t>();
    entry.TimeStamp = EncodeDateTime({year, month, day, hour, minute, second, 0});
    entry.FileName = input.ConsumeRandomLengthString(64);
    entry.Folder = input.ConsumeRandomLengthString(64);

    std::string text = EncodeListingEntry(entry, formats);
    ListingEntry read;
    Expect(DecodeListingEntry(text, read, formats, session.log) && SameEntry(read, entry), [&] {
        return "la voce " + Described(entry) + " si rilegge dal suo testo " + Shown(text) + " (formato " +
               chosen.shortDate + " " + chosen.longTime + ")";
    });

    std::string other = input.ConsumeRemainingBytesAsString();
    ListingEntry fromOther;
    if (DecodeListingEntry(other, fromOther, formats, session.log)) {
        std::string again = EncodeListingEntry(fromOther, formats);
        Expect(DecodeListingEntry(again, read, formats, session.log) && SameEntry(read, fromOther), [&] {
            return "la voce letta da " + Shown(other) + " si riscrive come " + Shown(again) + " e si rilegge";
        });
    }
    return 0;
}
