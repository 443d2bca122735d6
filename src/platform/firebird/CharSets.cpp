/*
 * Looks up a character set by number or by name in one constant table, scanning it from the top.
 * Both lookups return a pointer into that table, which stays valid for the life of the process and
 * must not be freed, or null when no row matches.
 */
#include "platform/firebird/CharSets.h"

#include <strings.h>

namespace platform::firebird {
namespace {

// Each row holds the id, the Firebird name, the iconv name and the most bytes one character takes.
// The ids have gaps (18 is followed by 21, 23 by 34), so an id cannot serve as an index.
const CharSetInfo charSets[] = {
    {0, "NONE", nullptr, 1},
    {1, "OCTETS", nullptr, 1},
    {2, "ASCII", nullptr, 1},
    {3, "UNICODE_FSS", nullptr, 3},
    {4, "UTF8", nullptr, 4},
    {5, "SJIS_0208", "SHIFT_JIS", 2},
    {6, "EUCJ_0208", "EUC-JP", 2},
    {9, "DOS737", "CP737", 1},
    {10, "DOS437", "CP437", 1},
    {11, "DOS850", "CP850", 1},
    {12, "DOS865", "CP865", 1},
    {13, "DOS860", "CP860", 1},
    {14, "DOS863", "CP863", 1},
    {15, "DOS775", "CP775", 1},
    {16, "DOS858", "CP858", 1},
    {17, "DOS862", "CP862", 1},
    {18, "DOS864", "CP864", 1},
    {21, "ISO8859_1", "ISO-8859-1", 1},
    {22, "ISO8859_2", "ISO-8859-2", 1},
    {23, "ISO8859_3", "ISO-8859-3", 1},
    {34, "ISO8859_4", "ISO-8859-4", 1},
    {35, "ISO8859_5", "ISO-8859-5", 1},
    {36, "ISO8859_6", "ISO-8859-6", 1},
    {37, "ISO8859_7", "ISO-8859-7", 1},
    {38, "ISO8859_8", "ISO-8859-8", 1},
    {39, "ISO8859_9", "ISO-8859-9", 1},
    {40, "ISO8859_13", "ISO-8859-13", 1},
    {45, "DOS852", "CP852", 1},
    {46, "DOS857", "CP857", 1},
    {47, "DOS861", "CP861", 1},
    {48, "DOS866", "CP866", 1},
    {49, "DOS869", "CP869", 1},
    {51, "WIN1250", "WINDOWS-1250", 1},
    {52, "WIN1251", "WINDOWS-1251", 1},
    {53, "WIN1252", "WINDOWS-1252", 1},
    {54, "WIN1253", "WINDOWS-1253", 1},
    {55, "WIN1254", "WINDOWS-1254", 1},
    {56, "BIG_5", "BIG5", 2},
    {57, "GB_2312", "GB2312", 2},
    {58, "WIN1255", "WINDOWS-1255", 1},
    {59, "WIN1256", "WINDOWS-1256", 1},
    {60, "WIN1257", "WINDOWS-1257", 1},
    {63, "KOI8R", "KOI8-R", 1},
    {64, "KOI8U", "KOI8-U", 1},
    {65, "WIN1258", "WINDOWS-1258", 1},
    {66, "TIS620", "TIS-620", 1},
    {67, "GBK", "GBK", 2},
    {69, "GB18030", "GB18030", 4},
};

} // namespace

// The id must be the bare character set number, without a collation in its higher bits;
// DescribeColumns masks those off.
const CharSetInfo* FindCharSet(unsigned id) {
    for (const CharSetInfo& info : charSets)
        if (info.id == id)
            return &info;
    return nullptr;
}

const CharSetInfo* FindCharSet(std::string_view name) {
    for (const CharSetInfo& info : charSets) {
        std::string_view candidate(info.name);
        // The view may lack a terminator, so the sizes are compared first and bound the
        // comparison: "win1252" finds WIN1252, "WIN125" finds nothing.
        if (candidate.size() == name.size() && strncasecmp(candidate.data(), name.data(), name.size()) == 0)
            return &info;
    }
    return nullptr;
}

} // namespace platform::firebird
