/*
 * Checks how field values change kind, how they are shown as text and which ones a field accepts.
 * ConvertValue works from the kinds alone, while FieldText and ValueForField also go by the
 * field's declared type, which is what sets a date apart from a plain float.
 */
#include "refdata/FieldValue.h"

#include "common/RinnovoError.h"

#include <gtest/gtest.h>

namespace {

// Comparing two values also compares the kind they hold, so an integer 1 does not pass for true or
// for 1.0.
struct ConversionCase {
    FieldValue from;
    ValueKind to;
    FieldValue expected;
};

} // namespace

TEST(FieldValue, ConvertsBetweenKindsAsAnAssignmentDoes) {
    // Blank texts become null, and null stays null. Halves round away from zero: 2.5 gives 3 and
    // -2.5 gives -3. The integer 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
    // detour through floating point would change it.
    const ConversionCase cases[] = {
        {std::string(" 42 "), ValueKind::Integer, std::int64_t{42}},
        {std::string("-7"), ValueKind::Integer, std::int64_t{-7}},
        {std::string("12,5"), ValueKind::Float, 12.5},
        {std::string("12.5"), ValueKind::Float, 12.5},
        {std::string(""), ValueKind::Integer, std::monostate()},
        {std::string("  "), ValueKind::Float, std::monostate()},
        {std::string("true"), ValueKind::Boolean, true},
        {std::string("No"), ValueKind::Boolean, false},
        {2.5, ValueKind::Integer, std::int64_t{3}},
        {-2.5, ValueKind::Integer, std::int64_t{-3}},
        {std::int64_t{9007199254740993}, ValueKind::Integer, std::int64_t{9007199254740993}},
        {std::int64_t{0}, ValueKind::Boolean, false},
        {true, ValueKind::Integer, std::int64_t{1}},
        {true, ValueKind::Text, std::string("True")},
        {0.1, ValueKind::Text, std::string("0.1")},
        {std::int64_t{-15}, ValueKind::Text, std::string("-15")},
        {std::monostate(), ValueKind::Text, std::monostate()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertValue(c.from, c.to), c.expected) << ValueText(c.from) << " to kind " << int(c.to);
}

// A fraction is refused when it comes as text, though the number 2.5 would be rounded; 1e300 is
// refused because it exceeds the 64-bit range.
TEST(FieldValue, TextsThatDoNotReadAreErrors) {
    EXPECT_THROW(ConvertValue(std::string("12a"), ValueKind::Integer), RinnovoError);
    EXPECT_THROW(ConvertValue(std::string("1.5"), ValueKind::Integer), RinnovoError);
    EXPECT_THROW(ConvertValue(std::string("abc"), ValueKind::Float), RinnovoError);
    EXPECT_THROW(ConvertValue(std::string("maybe"), ValueKind::Boolean), RinnovoError);
    EXPECT_THROW(ConvertValue(1e300, ValueKind::Integer), RinnovoError);
    // EXPECT_THROW checks the type alone, so the message, which must quote the offending text, is
    // caught here.
    auto errorText = [] {
        try {
            ConvertValue(std::string("x1"), ValueKind::Integer);
        } catch (const RinnovoError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(errorText(), "\"x1\" non è un valore intero valido");
}

TEST(FieldValue, DateFieldsShowRegionalTextAndRefuseTexts) {
    RegionalFormats italian = RegionalFormats::Italian();
    TDateTime noon = EncodeDateTime({2013, 5, 1, 12, 0, 0});
    // With no time part, a date-and-time field shows the date alone, whereas noon shows both.
    TDateTime midnight = EncodeDateTime({2013, 5, 1});
    EXPECT_EQ(FieldText({"D", TFieldType::ftDateTime}, noon, italian), "01/05/2013 12:00:00");
    EXPECT_EQ(FieldText({"D", TFieldType::ftDateTime}, midnight, italian), "01/05/2013");
    EXPECT_EQ(FieldText({"D", TFieldType::ftDate}, noon, italian), "01/05/2013");
    EXPECT_EQ(FieldText({"D", TFieldType::ftTime}, noon, italian), "12:00:00");
    EXPECT_EQ(FieldText({"D", TFieldType::ftDateTime}, std::monostate(), italian), "");
    EXPECT_EQ(FieldText({"F", TFieldType::ftFloat}, noon, italian), ValueText(noon)) << "a float is no date";

    // Even text in the form FieldText produces is refused; empty text is the exception and gives
    // null. An integer is taken and stored as a float, the kind date fields hold.
    EXPECT_THROW(ValueForField({"D", TFieldType::ftDateTime}, std::string("01/05/2013")), RinnovoError);
    EXPECT_EQ(ValueForField({"D", TFieldType::ftDateTime}, std::string("")), FieldValue());
    EXPECT_EQ(ValueForField({"D", TFieldType::ftTimeStamp}, std::int64_t{41395}), FieldValue(41395.0));
}
