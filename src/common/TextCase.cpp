#include "common/TextCase.h"

namespace {

template <bool ToUpper> std::string ChangeCase(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (ToUpper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) {
            out[i] = static_cast<char>(ToUpper ? c - 32 : c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00C0..U+00DE and U+00E0..U+00FE differ by 0x20 in the second byte;
            // × (U+00D7) and ÷ (U+00F7) are not letters.
            unsigned char second = static_cast<unsigned char>(out[i + 1]);
            if (ToUpper && second >= 0xA0 && second <= 0xBE && second != 0xB7)
                out[i + 1] = static_cast<char>(second - 0x20);
            else if (!ToUpper && second >= 0x80 && second <= 0x9E && second != 0x97)
                out[i + 1] = static_cast<char>(second + 0x20);
            ++i;
        }
    }
    return out;
}

} // namespace

std::string FoldCase(std::string_view text) {
    return ChangeCase<true>(text);
}

std::string UpperCase(std::string_view text) {
    return ChangeCase<true>(text);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}
