/*
 * Converts text between UTF-8 and the bytes of a Firebird character set, by the Windows-1252
 * codec, by iconv or by plain copying. The factories look up the character set and fix the
 * conversion kind, which Decode and Converts then switch on. Decoding substitutes what it cannot
 * convert, while encoding first converts the whole text and only on failure goes through it again,
 * character by character, to name the culprits in the error.
 */
#include "platform/firebird/TextCodec.h"

#include "platform/Cp1252Codec.h"
#include "platform/firebird/CharSets.h"
#include "platform/firebird/FirebirdError.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <stdexcept>
#include <vector>

namespace platform::firebird {
namespace {

// Characters the target cannot hold, and broken sequences, become "?", as Cp1252Codec does;
// `replaced` says whether any did.
std::string ConvertWithIconv(const char* to, const char* from, std::string_view input, bool fromUtf8,
                             bool* replaced = nullptr) {
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("Conversione di testo non disponibile da ") + from + " a " + to);
    std::string out;
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        // Each pass starts with an empty buffer. E2BIG only means that it filled up: in and inLeft
        // have advanced, so the next pass carries on from there.
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            if (replaced)
                *replaced = true;
            out += '?';
            // Skipping at least one byte guarantees progress. From UTF-8 the continuation bytes go
            // too, so the three bytes of "≥" yield one "?" and not three.
            ++in;
            --inLeft;
            while (fromUtf8 && inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
            // Returns the converter to its initial state, so that the failed sequence does not
            // affect what follows.
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(handle);
    return out;
}

// The UTF-8 sequence at `at`: its lead byte and the continuation bytes that follow it.
size_t SequenceLength(std::string_view text, size_t at) {
    // Never less than 1, even on a stray continuation byte, so a caller stepping by the result
    // always advances.
    size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// "≥" (U+2265): the character and its code, so that support can tell look-alikes apart.
std::string CharacterWithCode(std::string_view sequence) {
    unsigned char lead = static_cast<unsigned char>(sequence[0]);
    // The shift leaves the payload bits of the lead byte: for E2 89 A5 the mask is 0x7F >> 3 =
    // 0x0F, giving 2. Adding six bits from each following byte makes 0x89 and then 0x2265.
    uint32_t code = sequence.size() == 1 ? lead : lead & (0x7Fu >> sequence.size());
    for (size_t i = 1; i < sequence.size(); ++i)
        code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
    return "\"" + std::string(sequence) + "\" (" + number + ")";
}

} // namespace

TextCodec TextCodec::ForCharSet(unsigned charSetId) {
    const CharSetInfo* info = FindCharSet(charSetId);
    if (!info)
        throw std::runtime_error("Set di caratteri Firebird non gestito (numero " +
                                 std::to_string(charSetId) + ")");
    switch (info->id) {
    case CharSetNone:
    case CharSetWin1252:
        return TextCodec(Kind::Cp1252, info->id, 1, nullptr);
    case CharSetOctets:
        return TextCodec(Kind::Raw, info->id, 1, nullptr);
    default:
        // An entry without an iconv name is taken as UTF-8 already, and its bytes pass through
        // unchanged both ways.
        if (!info->iconvName)
            return TextCodec(Kind::Utf8, info->id, info->maxBytesPerChar, nullptr);
        return TextCodec(Kind::Iconv, info->id, info->maxBytesPerChar, info->iconvName);
    }
}

TextCodec TextCodec::ForConnection(std::string_view charSetName) {
    if (charSetName.empty())
        return ForCharSet(CharSetNone);
    const CharSetInfo* info = FindCharSet(charSetName);
    if (!info)
        throw std::runtime_error("Set di caratteri di connessione sconosciuto: " + std::string(charSetName));
    // Going on by id gives a connection the same codec as a column of that character set.
    return ForCharSet(info->id);
}

std::string TextCodec::Decode(std::string_view bytes) const {
    switch (m_kind) {
    case Kind::Cp1252:
        return Cp1252ToUtf8(bytes);
    case Kind::Iconv:
        // The source is not UTF-8, so after a bad byte just that byte is dropped and the next one
        // is tried afresh.
        return ConvertWithIconv("UTF-8", m_iconvName, bytes, false);
    default:
        return std::string(bytes);
    }
}

std::string TextCodec::Encode(std::string_view text) const {
    std::string bytes;
    // The whole text is tried first, so text that converts never pays for the search by character.
    if (!Converts(text, bytes))
        RefuseText(text);
    return bytes;
}

bool TextCodec::Converts(std::string_view text, std::string& bytes) const {
    switch (m_kind) {
    case Kind::Cp1252:
        bytes = Utf8ToCp1252(text);
        // Windows-1252 maps one to one: whatever does not come back was not held.
        return Cp1252ToUtf8(bytes) == text;
    case Kind::Iconv: {
        // The flag is needed because a "?" in the result may equally have been in the text.
        bool replaced = false;
        bytes = ConvertWithIconv(m_iconvName, "UTF-8", text, true, &replaced);
        return !replaced;
    }
    default:
        bytes = std::string(text);
        return true;
    }
}

void TextCodec::RefuseText(std::string_view text) const {
    constexpr size_t shownAtMost = 10;
    std::vector<std::string> unheld;
    for (size_t at = 0; at < text.size();) {
        std::string character(text.substr(at, SequenceLength(text, at)));
        at += character.size();
        std::string bytes;
        // Each character is converted alone and listed once, in order of first appearance: "a≥b≥Ω"
        // gives "≥" and "Ω" where the set lacks both. Characters already listed are not converted
        // again.
        if (std::find(unheld.begin(), unheld.end(), character) == unheld.end() && !Converts(character, bytes))
            unheld.push_back(character);
    }
    std::string list;
    // With twelve such characters the message shows ten and then ", ...".
    for (size_t i = 0; i < unheld.size() && i < shownAtMost; ++i)
        list += (i > 0 ? ", " : "") + CharacterWithCode(unheld[i]);
    if (unheld.size() > shownAtMost)
        list += ", ...";
    const CharSetInfo* info = FindCharSet(m_charSetId);
    std::string name = info ? info->name : std::to_string(m_charSetId);
    // NONE alone would not tell the reader which characters are allowed, so the code page actually
    // applied is added.
    if (m_charSetId == CharSetNone)
        name += " (Windows-1252)";
    // The codes the server gives for text it cannot transliterate.
    throw FirebirdError("Il testo contiene caratteri che il set di caratteri " + name +
                            " del database non può contenere: " + list,
                        {isc_arith_except, isc_transliteration_failed}, -802, "22018");
}

} // namespace platform::firebird
