/*
 * Converts between the encodings of transfer texts and refuses what it cannot convert exactly,
 * without substituting characters. DecodeUtf8 is the common gate for UTF-8 input: CheckedUtf8 uses
 * it purely as a test, and Utf8ToCp1252Exactly maps the code points it returns. Utf16LeToUtf8
 * joins surrogate pairs itself and writes through AppendUtf8.
 */
#include "refdata/TransferText.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page defines no character.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Each trailing byte carries six bits and the lead byte the rest: U+20AC becomes E2 82 AC. Nothing
// is validated here, so the caller must pass a real code point and no surrogate.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of well-formed UTF-8, or empty.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view bytes) {
    std::vector<char32_t> points;
    points.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        // C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF. These
        // and stray continuation bytes get length 0.
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        if (length == 0 || i + length > bytes.size())
            return std::nullopt;
        // The shift strips the length marker from the lead byte: the mask is 1F for two bytes, 0F
        // for three and 07 for four.
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // Two-byte forms need no overlong test, because the lowest lead C2 already yields 0x80. E0
        // 80 80 is caught here, as is F4 90 80 80, which lies above U+10FFFF.
        bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        points.push_back(c);
        i += length;
    }
    return points;
}

} // namespace

std::optional<std::string> CheckedUtf8(std::string_view bytes) {
    // The test is on the optional, not on the list: an empty text decodes to an empty list and is
    // accepted.
    if (!DecodeUtf8(bytes))
        return std::nullopt;
    return std::string(bytes);
}

std::optional<std::string> Utf16LeToUtf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    // Low byte first. Reading i + 1 stays in range because the size is even and i advances in
    // twos.
    auto unitAt = [&](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char16_t unit = unitAt(i);
        // A valid pair is consumed whole below, so a low surrogate met here has no high one before
        // it.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                return std::nullopt;
            char16_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each half gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low half; the loop's own step then skips the high one.
            i += 2;
            continue;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::optional<std::string> Utf8ToCp1252Exactly(std::string_view text) {
    std::optional<std::vector<char32_t>> points = DecodeUtf8(text);
    if (!points)
        return std::nullopt;
    std::string out;
    out.reserve(points->size());
    for (char32_t c : *points) {
        // In these two ranges the code point and the Windows-1252 byte have the same number.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        bool found = false;
        // The index gives the byte: U+20AC is entry 0, hence 0x80. Entry 1 is undefined, so U+0081
        // returns as 0x81, whereas U+0080 matches nothing and fails the whole text.
        for (size_t k = 0; k < HighControls.size() && !found; ++k) {
            // An undefined byte stands for itself, as the code page's tables map it.
            char16_t mapped = HighControls[k] == 0 ? static_cast<char16_t>(0x80 + k) : HighControls[k];
            if (mapped == c) {
                out += static_cast<char>(0x80 + k);
                found = true;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return out;
}
