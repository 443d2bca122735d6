#pragma once

#include <string_view>
#include <vector>

// Statement text cut into the parts the server reads as code and the parts it does not look
// into: quoted strings and identifiers, and comments.
namespace platform::firebird {

enum class SqlPieceKind { Code, StringLiteral, QuotedIdentifier, LineComment, BlockComment };

struct SqlPiece {
    SqlPieceKind kind;
    std::string_view text;
};

// The pieces in order; joined they give the text back. An unclosed quote or comment runs to the
// end. Strings are '...' with '' inside, or Q'x...x' with a delimiter of the writer's choice.
std::vector<SqlPiece> SplitSqlPieces(std::string_view sql);

} // namespace platform::firebird
