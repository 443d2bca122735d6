#pragma once

#include "platform/firebird/ResultSet.h"
#include "refdata/TField.h"

#include <string>
#include <string_view>

// Whether a source field's value and the stored value count as the same for the dataset
// synchronisation, tried in order: memo texts compare line by line (line-break style and a final
// line break do not matter); numbers compare as numbers, a null reading as 0; two nulls are the
// same and a null differs from a value; values compare as values, a text against a number or a
// date converted first; and a source text of declared size n, shorter than the target column,
// is the same as a stored text whose first n characters it is. Raises RinnovoError when a text
// does not convert.
bool SameFieldValue(const TField& source, const platform::firebird::Field& target);

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(std::string_view text, int count);

// The stored value as text, for messages.
std::string StoredText(const platform::firebird::Field& target);
