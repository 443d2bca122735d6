#include "platform/firebird/TextCodec.h"

#include "platform/Cp1252Codec.h"
#include "platform/firebird/CharSets.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace platform::firebird {
namespace {

// Characters the target cannot hold, and broken sequences, become "?", as Cp1252Codec does.
std::string ConvertWithIconv(const char* to, const char* from, std::string_view input, bool fromUtf8) {
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("Conversione di testo non disponibile da ") + from + " a " + to);
    std::string out;
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++in;
            --inLeft;
            while (fromUtf8 && inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
            iconv(handle, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(handle);
    return out;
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
    return ForCharSet(info->id);
}

std::string TextCodec::Decode(std::string_view bytes) const {
    switch (m_kind) {
    case Kind::Cp1252:
        return Cp1252ToUtf8(bytes);
    case Kind::Iconv:
        return ConvertWithIconv("UTF-8", m_iconvName, bytes, false);
    default:
        return std::string(bytes);
    }
}

std::string TextCodec::Encode(std::string_view text) const {
    switch (m_kind) {
    case Kind::Cp1252:
        return Utf8ToCp1252(text);
    case Kind::Iconv:
        return ConvertWithIconv(m_iconvName, "UTF-8", text, true);
    default:
        return std::string(text);
    }
}

} // namespace platform::firebird
