/*
 * Writes and reads the text of a chain of key rotations, and builds the statement that a
 * rotation's signature covers. ParseReleaseKeys cuts the text into lines, checks the header, then
 * takes the rotations in turn, comparing each with the one before and with the keys already seen,
 * until the "end" line confirms the count. The first problem ends the parse through one of the
 * Refuse overloads, so a caller does not receive part of a chain.
 */
#include "common/ReleaseKeys.h"

#include "common/ReleaseManifest.h"
#include "common/RinnovoError.h"
#include "platform/Ed25519Text.h"

#include <charconv>
#include <map>

namespace {

const char kMagic[] = "Rinnovo-Release-Keys";
const char kStatementMagic[] = "Rinnovo-Release-Key-Rotation";

[[noreturn]] void Refuse(size_t line, const std::string& problem) {
    throw RinnovoError("Catena delle chiavi di firma non valida, riga " + std::to_string(line) + ": " +
                       problem);
}

[[noreturn]] void Refuse(const std::string& problem) {
    throw RinnovoError("Catena delle chiavi di firma non valida: " + problem);
}

// Adjacent blanks give empty fields and are not merged, so a doubled blank changes the number of
// fields and the line is refused.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(' ', start);
        fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// A count has a single spelling: "0" passes, "01" does not. from_chars takes no minus for an
// unsigned type, and it must consume the whole text, so "1x" fails as well.
bool ParseCount(std::string_view text, size_t& count) {
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size();
}

std::string Short(const std::string& key) {
    return key.substr(0, 8) + "...";
}

} // namespace

// A change to the blanks, the order or the final LF changes the signed bytes, and signatures
// already made no longer match. The statement can be rebuilt from a parsed rotation because
// ParseUtcTime accepts only the spelling that UtcTimeText produces.
std::string RotationStatement(const KeyRotation& rotation) {
    return std::string(kStatementMagic) + " " + std::to_string(ReleaseKeys::kFormatVersion) + " " +
           rotation.FromKey + " " + rotation.NextKey + " " + UtcTimeText(rotation.From) + "\n";
}

// Nothing is validated while writing: an empty chain comes out with "end 0", which
// ParseReleaseKeys refuses.
std::string WriteReleaseKeys(const ReleaseKeys& keys) {
    std::string text = std::string(kMagic) + " " + std::to_string(ReleaseKeys::kFormatVersion) + "\n";
    for (const KeyRotation& rotation : keys.Rotations)
        text += "rotation " + rotation.FromKey + " " + rotation.NextKey + " " + UtcTimeText(rotation.From) +
                " " + rotation.Signature + "\n";
    text += "end " + std::to_string(keys.Rotations.size()) + "\n";
    return text;
}

ReleaseKeys ParseReleaseKeys(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        // Each line needs its LF, so a text cut inside its last line is refused and not read as a
        // shorter line.
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            Refuse(lines.size() + 1, "riga senza fine riga: il file è troncato");
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty())
        Refuse("il testo è vuoto");
    const std::string header = std::string(kMagic) + " ";
    if (lines[0].substr(0, header.size()) != header)
        Refuse(1, "non è una catena delle chiavi di firma");
    std::string_view version = lines[0].substr(header.size());
    if (version != std::to_string(ReleaseKeys::kFormatVersion))
        Refuse(1, "versione del formato \"" + std::string(version) + "\" non supportata (attesa " +
                      std::to_string(ReleaseKeys::kFormatVersion) + ")");

    ReleaseKeys keys;
    std::map<std::string, size_t> seen; // key, line where it first stands
    size_t index = 1;
    // The blank is part of the test: a bare "end" does not stop the loop and is refused as a
    // malformed rotation.
    for (; index < lines.size() && lines[index].substr(0, 4) != "end "; ++index) {
        const size_t number = index + 1;
        std::vector<std::string_view> fields = Fields(lines[index]);
        if (fields.size() != 5 || fields[0] != "rotation")
            Refuse(number, "attesa la riga \"rotation <chiave> <chiave successiva> <dalla data> <firma>\"");
        KeyRotation rotation;
        rotation.FromKey = std::string(fields[1]);
        rotation.NextKey = std::string(fields[2]);
        rotation.Signature = std::string(fields[4]);
        if (!platform::IsPublicKeyText(rotation.FromKey) || !platform::IsPublicKeyText(rotation.NextKey))
            Refuse(number, "chiave non valida (attesa la base64 di 32 byte)");
        if (!ParseUtcTime(fields[3], rotation.From))
            Refuse(number, "data non valida (attesa nella forma 2024-03-15T08:30:00Z)");
        if (!platform::IsSignatureText(rotation.Signature))
            Refuse(number, "firma non valida (attesa la base64 di 64 byte)");
        // Only the first FromKey has to be entered. A later one must equal the previous NextKey,
        // which is already in the map.
        if (keys.Rotations.empty()) {
            seen.emplace(rotation.FromKey, number);
        } else {
            const KeyRotation& previous = keys.Rotations.back();
            if (rotation.FromKey != previous.NextKey)
                Refuse(number, "catena interrotta: la rotazione parte dalla chiave " +
                                   Short(rotation.FromKey) + " e non da " + Short(previous.NextKey) +
                                   ", la chiave a cui porta la riga precedente");
            if (rotation.From <= previous.From)
                Refuse(number, "la rotazione del " + UtcTimeText(rotation.From) +
                                   " non è successiva a quella della riga precedente (" +
                                   UtcTimeText(previous.From) + ")");
        }
        auto [first, added] = seen.emplace(rotation.NextKey, number);
        if (!added)
            Refuse(number, "la catena torna alla chiave " + Short(rotation.NextKey) + ", già alla riga " +
                               std::to_string(first->second));
        keys.Rotations.push_back(std::move(rotation));
    }
    // This has to come before lines[index] is read below, since the loop may have run past the
    // last line.
    if (index == lines.size())
        Refuse("il file è troncato: manca la riga finale \"end\"");
    size_t count = 0;
    // The count reveals rotation lines missing as a whole from the end of the chain, which still
    // leaves the remaining links consistent.
    if (!ParseCount(lines[index].substr(4), count) || count != keys.Rotations.size())
        Refuse(index + 1, "la riga finale non indica il numero delle rotazioni elencate (" +
                              std::to_string(keys.Rotations.size()) + ")");
    if (index + 1 != lines.size())
        Refuse(index + 2, "testo dopo la riga finale \"end\"");
    // A text with no rotations and "end 0" gets this far, because its count is correct.
    if (keys.Rotations.empty())
        Refuse(index + 1, "la catena non elenca alcuna rotazione");
    return keys;
}
