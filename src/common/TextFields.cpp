/*
 * Small text helpers without shared state: cutting one field out of a separated text, trimming,
 * and joining items for display.
 */
#include "common/TextFields.h"

std::string ExtractField(std::string_view separator, int index, std::string_view text) {
    // An empty separator would never consume the text: the whole text is then field 0.
    if (separator.empty())
        return index == 0 ? std::string(text) : std::string();
    std::string_view rest = text;
    int n = 0;
    while (!rest.empty()) {
        std::string_view piece;
        size_t found = rest.find(separator);
        if (found != std::string_view::npos) {
            piece = rest.substr(0, found);
            rest = rest.substr(found + separator.size());
        } else {
            piece = rest;
            rest = {};
        }
        // With ";" the text "a;;b;" gives "a", "" and "b" for 0 to 2; index 3 or a negative one
        // matches nothing and gives an empty text.
        if (n == index)
            return std::string(piece);
        ++n;
    }
    return {};
}

std::string TrimBlanks(std::string_view text) {
    size_t first = 0, last = text.size();
    // Without the cast, the bytes of accented UTF-8 letters would be negative where char is
    // signed, and be trimmed as blanks.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return std::string(text.substr(first, last - first));
}

std::string JoinedForReading(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}
