/*
 * Cuts statement text into pieces in a single pass from left to right. At each index the scan
 * tests whether a quoted run or a comment opens there; if one does, its end is found, the code
 * gathered since the previous run goes out first and the run follows as its own piece. Whatever
 * code is left at the end closes the list. The pieces are views into the caller's text, so that
 * text must outlive them.
 */
#include "platform/firebird/SqlPieces.h"

#include <cctype>

namespace platform::firebird {
namespace {

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// End (one past) of a quoted run opened at `start` by `quote`; a doubled quote stays inside.
size_t EndOfQuoted(std::string_view sql, size_t start, char quote) {
    // In 'it''s' the pair at 3 and 4 is skipped as one and the quote at 6 ends the run, so the
    // result is 7.
    size_t i = start + 1;
    while (i < sql.size()) {
        if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return sql.size();
}

char ClosingDelimiter(char open) {
    switch (open) {
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    case '<':
        return '>';
    default:
        return open;
    }
}

} // namespace

std::vector<SqlPiece> SplitSqlPieces(std::string_view sql) {
    std::vector<SqlPiece> pieces;
    size_t codeStart = 0;
    size_t i = 0;
    // Moving i and codeStart together keeps the pieces contiguous; the check on codeStart avoids
    // an empty code piece between two adjacent runs.
    auto emit = [&](SqlPieceKind kind, size_t start, size_t end) {
        if (start > codeStart)
            pieces.push_back({SqlPieceKind::Code, sql.substr(codeStart, start - codeStart)});
        pieces.push_back({kind, sql.substr(start, end - start)});
        codeStart = i = end;
    };
    while (i < sql.size()) {
        char c = sql[i];
        char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        if (c == '\'') {
            emit(SqlPieceKind::StringLiteral, i, EndOfQuoted(sql, i, '\''));
        } else if (c == '"') {
            emit(SqlPieceKind::QuotedIdentifier, i, EndOfQuoted(sql, i, '"'));
        } else if ((c == 'q' || c == 'Q') && next == '\'' && i + 2 < sql.size() &&
                   (i == 0 || !IsIdentifierChar(sql[i - 1]))) {
            // In Q'[it's]' the quote at 5 is content; only the ] at 7 with the quote at 8 closes,
            // so the end is 9.
            char close = ClosingDelimiter(sql[i + 2]);
            size_t end = sql.size();
            for (size_t k = i + 3; k + 1 < sql.size(); ++k)
                if (sql[k] == close && sql[k + 1] == '\'') {
                    end = k + 2;
                    break;
                }
            emit(SqlPieceKind::StringLiteral, i, end);
        } else if (c == '-' && next == '-') {
            // The line break itself is left out of the comment and starts the next code piece.
            size_t end = sql.find('\n', i);
            emit(SqlPieceKind::LineComment, i, end == std::string_view::npos ? sql.size() : end);
        } else if (c == '/' && next == '*') {
            size_t end = sql.find("*/", i + 2);
            emit(SqlPieceKind::BlockComment, i, end == std::string_view::npos ? sql.size() : end + 2);
        } else {
            ++i;
        }
    }
    if (codeStart < sql.size())
        pieces.push_back({SqlPieceKind::Code, sql.substr(codeStart)});
    return pieces;
}

} // namespace platform::firebird
