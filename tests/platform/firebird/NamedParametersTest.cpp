/*
 * Checks how SQL with :name markers is turned into text with question marks plus a list of names.
 * One parameterised test runs over a table of cases, comparing both results for each.
 */
#include "platform/firebird/NamedParameters.h"

#include <gtest/gtest.h>

using platform::firebird::ReplaceNamedParameters;

namespace {

struct Case {
    const char* sql;
    const char* text;
    // One entry for each marker in order of appearance, repeats included: A, b_2$, A for three
    // markers.
    std::vector<std::string> names;
};

class NamedParametersTest : public ::testing::TestWithParam<Case> {};

TEST_P(NamedParametersTest, MarksOnlyColonsInCode) {
    const Case& c = GetParam();
    auto result = ReplaceNamedParameters(c.sql);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.names, c.names);
}

// In the last case ":=" and ": X" stay, as no name follows the colon directly, while a "?" already
// there gets an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedParametersTest,
    ::testing::Values(
        Case{"UPDATE T SET A = :A, B = :b_2$ WHERE K = :A",
             "UPDATE T SET A = ?, B = ? WHERE K = ?",
             {"A", "b_2$", "A"}},
        Case{"SELECT ':X' FROM T WHERE A = :A", "SELECT ':X' FROM T WHERE A = ?", {"A"}},
        Case{"SELECT 'it''s :X' FROM T", "SELECT 'it''s :X' FROM T", {}},
        Case{"SELECT q'{:X ' }' FROM T WHERE A=:A", "SELECT q'{:X ' }' FROM T WHERE A=?", {"A"}},
        Case{"SELECT \":X\" FROM T", "SELECT \":X\" FROM T", {}},
        Case{"SELECT A -- :X\r\nFROM T WHERE B = :B", "SELECT A -- :X\r\nFROM T WHERE B = ?", {"B"}},
        Case{"SELECT A /* :X\n:Y */ FROM T", "SELECT A /* :X\n:Y */ FROM T", {}},
        Case{"SELECT A FROM T /* :X never closed", "SELECT A FROM T /* :X never closed", {}},
        Case{"V := 1; W = : X; Z = ?", "V := 1; W = : X; Z = ?", {""}}));

} // namespace
