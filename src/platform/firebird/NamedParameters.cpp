/*
 * Rewrites ":name" parameters to "?" and records their names by position, one entry for each
 * appearance: ":a + :a" becomes "? + ?" with the names a and a.
 */
#include "platform/firebird/NamedParameters.h"

#include "platform/firebird/SqlPieces.h"

#include <cctype>

namespace platform::firebird {
namespace {

// The cast matters: isalnum is undefined for negative values, which a char above 127 can be.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

} // namespace

PositionalStatement ReplaceNamedParameters(std::string_view sql) {
    PositionalStatement result;
    result.text.reserve(sql.size());
    for (const SqlPiece& piece : SplitSqlPieces(sql)) {
        if (piece.kind != SqlPieceKind::Code) {
            result.text += piece.text;
            continue;
        }
        std::string_view code = piece.text;
        size_t i = 0;
        while (i < code.size()) {
            if (code[i] == '?') {
                result.names.emplace_back();
                result.text += '?';
                ++i;
            } else if (code[i] == ':' && i + 1 < code.size() && IsNameChar(code[i + 1])) {
                // A colon gets here only with a name character after it; a lone one is copied like
                // other code.
                size_t end = i + 1;
                while (end < code.size() && IsNameChar(code[end]))
                    ++end;
                result.names.emplace_back(code.substr(i + 1, end - i - 1));
                result.text += '?';
                i = end;
            } else {
                result.text += code[i++];
            }
        }
    }
    return result;
}

} // namespace platform::firebird
