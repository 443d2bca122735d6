/*
 * Writes a release manifest as line-based text and reads it back, refusing text that departs from
 * the expected form. ParseReleaseManifest numbers the lines, takes the fixed ones in order, then
 * the optional rollout line, the file lines and the "end" count. Writer and parser share
 * ReleasePathProblem and IsDigest, so both hold files to the same rules. Files are kept under
 * their case-folded path, which makes paths differing only in case one entry. The time functions
 * also serve the key chain, and ReleaseFileLevels handles the separate two-line level text.
 */
#include "common/ReleaseManifest.h"

#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>

namespace {

const char kMagic[] = "Rinnovo-Release-Manifest";
const char kHex[] = "0123456789ABCDEF";

// The range leaves out the blank, which separates the fields of a file line, as well as control
// and non-ASCII bytes.
bool Printable(unsigned char c) {
    return c >= '!' && c <= '~';
}

// Works byte by byte, so a UTF-8 letter gives one escape for each of its bytes: "è.txt" becomes
// "%C3%A8.txt", and "a b%" becomes "a%20b%25". The percent sign is escaped itself, or decoding
// would be ambiguous. The unsigned type keeps c >> 4 within 0..15.
std::string EscapePath(std::string_view path) {
    std::string text;
    for (unsigned char c : path) {
        if (Printable(c) && c != '%') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Fails on a raw byte that EscapePath would have escaped and on a "%" without two hexadecimal
// digits after it. On failure path may hold the part decoded so far.
bool UnescapePath(std::string_view text, std::string& path) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!Printable(c))
            return false;
        if (c != '%') {
            path += static_cast<char>(c);
            continue;
        }
        // Both digits must exist: for "%20" at i = 0 the last index read is 2, below the size of
        // 3, while "%2" stops here.
        if (i + 2 >= text.size())
            return false;
        int high = HexValue(text[i + 1]);
        int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        path += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment then moves past the last of them.
        i += 2;
    }
    return true;
}

// A decimal number without sign or leading zeros that fits the type.
template <typename Number> bool ParseNumber(std::string_view text, Number& value, bool allowMinus) {
    std::string_view digits = text;
    if (allowMinus && !digits.empty() && digits[0] == '-')
        digits.remove_prefix(1);
    bool negative = digits.size() != text.size();
    // Each number has one spelling: "0" passes, while "007", "-0" and a lone "-" do not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || (negative && digits == "0"))
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    // A number too large for the type is caught here: "3000000000" for an int32_t sets error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Only lowercase digits are accepted, so one digest has one spelling and can be compared as text.
bool IsDigest(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// One line of the text, with its number for messages.
struct Line {
    size_t number = 0;
    std::string_view text;
};

[[noreturn]] void Refuse(size_t line, const std::string& problem) {
    throw RinnovoError("Manifesto del rilascio non valido, riga " + std::to_string(line) + ": " + problem);
}

[[noreturn]] void Refuse(const std::string& problem) {
    throw RinnovoError("Manifesto del rilascio non valido: " + problem);
}

// "name value" with exactly one blank; the value, or a refusal naming what was expected.
std::string_view Field(const Line& line, std::string_view name) {
    std::string_view text = line.text;
    // The size test comes first so that text[name.size()] exists. It also refuses an empty value,
    // such as "end " with nothing after the blank.
    if (text.size() <= name.size() + 1 || text.substr(0, name.size()) != name || text[name.size()] != ' ')
        Refuse(line.number, "attesa la riga \"" + std::string(name) + " ...\"");
    return text.substr(name.size() + 1);
}

// A minus is allowed, so negative levels are accepted.
int32_t Level(const Line& line, std::string_view name) {
    int32_t level = 0;
    if (!ParseNumber(Field(line, name), level, true))
        Refuse(line.number, "livello non valido");
    return level;
}

// Each character of separators splits by itself, and neighbouring ones give empty pieces: "a//b"
// yields "a", "" and "b". The pieces are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

bool ReleaseManifest::AddFile(ReleaseFile file) {
    // The key is computed before file is moved from. When the folded path is already present,
    // emplace keeps the earlier entry and the result is false.
    std::string key = FoldCase(file.Path);
    return m_files.emplace(std::move(key), std::move(file)).second;
}

// The pointer refers to the manifest's own entry, so it must not be used after the manifest is
// gone.
const ReleaseFile* ReleaseManifest::FindFile(std::string_view path) const {
    auto found = m_files.find(FoldCase(path));
    return found == m_files.end() ? nullptr : &found->second;
}

std::vector<const ReleaseFile*> ReleaseManifest::Files() const {
    std::vector<const ReleaseFile*> files;
    for (const auto& [key, file] : m_files)
        files.push_back(&file);
    return files;
}

std::string ReleasePathProblem(std::string_view path) {
    if (path.empty())
        return "percorso vuoto";
    if (path.find('\0') != std::string_view::npos)
        return "percorso con un carattere nullo";
    // This also covers "C:dati", which names a drive without any separator after it. The cast is
    // needed because isalpha is undefined for negative char values.
    bool driveLetter =
        path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (path[0] == '/' || path[0] == '\\' || driveLetter)
        return "percorso assoluto";
    // Folders are separated by "/"; a backslash may be part of a name here, but it separates
    // folders on the maker's Windows side, so ".." between backslashes is refused too.
    for (std::string_view part : Split(path, "/"))
        if (part.empty())
            return "percorso con un nome vuoto";
    for (std::string_view part : Split(path, "/\\")) {
        if (part == "..")
            return "percorso con \"..\"";
        if (part == ".")
            return "percorso con \".\"";
    }
    return {};
}

std::string WriteReleaseManifest(const ReleaseManifest& manifest) {
    std::string text = std::string(kMagic) + " " + std::to_string(ReleaseManifest::kFormatVersion) + "\n";
    text += "db-level " + std::to_string(manifest.DbLevel) + "\n";
    text += "notes-level " + std::to_string(manifest.NotesLevel) + "\n";
    text += "made-at " + UtcTimeText(manifest.MadeAt) + "\n";
    if (manifest.Rollout < 0 || manifest.Rollout > 100)
        throw RinnovoError("Percentuale di distribuzione non valida: " + std::to_string(manifest.Rollout) +
                           " (attesa da 0 a 100)");
    // Only a partial rollout gets a line; at 100 the text has none, and the parser keeps the value
    // a new ReleaseManifest starts with.
    if (manifest.Rollout != 100)
        text += "rollout " + std::to_string(manifest.Rollout) + "\n";
    std::vector<const ReleaseFile*> files = manifest.Files();
    // Sorting by the exact path fixes the order of the lines, so the same content gives the same
    // bytes. The comparison is bytewise: "Zeta" comes before "alfa".
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile* a, const ReleaseFile* b) { return a->Path < b->Path; });
    for (const ReleaseFile* file : files) {
        // The path rules are applied while writing too, so that a path the parser would refuse
        // raises here.
        std::string problem = ReleasePathProblem(file->Path);
        if (!problem.empty())
            throw RinnovoError("Il file \"" + file->Path +
                               "\" non può stare nel manifesto del rilascio: " + problem);
        if (!IsDigest(file->Sha256))
            throw RinnovoError("Impronta SHA-256 non valida per il file \"" + file->Path + "\"");
        text +=
            "file " + std::to_string(file->Size) + " " + file->Sha256 + " " + EscapePath(file->Path) + "\n";
    }
    text += "end " + std::to_string(files.size()) + "\n";
    return text;
}

// The lines are views into text, but what goes into the manifest is copied, so the result does not
// depend on text afterwards.
ReleaseManifest ParseReleaseManifest(std::string_view text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            Refuse(lines.size() + 1, "riga senza fine riga: il manifesto è troncato");
        lines.push_back({lines.size() + 1, text.substr(start, end - start)});
        start = end + 1;
    }
    if (lines.empty())
        Refuse("il testo è vuoto");

    std::string_view version = lines[0].text;
    // sizeof counts the terminating NUL, which stands in for the blank after the word: 24
    // characters plus one make 25, both in this test and in remove_prefix below.
    if (version.substr(0, sizeof kMagic) != std::string(kMagic) + " ")
        Refuse(1, "non è un manifesto del rilascio");
    version.remove_prefix(sizeof kMagic);
    if (version != std::to_string(ReleaseManifest::kFormatVersion))
        Refuse(1, "versione del formato \"" + std::string(version) + "\" non supportata (attesa " +
                      std::to_string(ReleaseManifest::kFormatVersion) + ")");
    // The shortest manifest has five lines: the header, two levels, the time and "end 0". This
    // test makes lines[1] to lines[4] valid below.
    if (lines.size() < 5)
        Refuse("il manifesto è troncato dopo la riga " + std::to_string(lines.size()));

    ReleaseManifest manifest;
    manifest.DbLevel = Level(lines[1], "db-level");
    manifest.NotesLevel = Level(lines[2], "notes-level");
    if (!ParseUtcTime(Field(lines[3], "made-at"), manifest.MadeAt))
        Refuse(4, "data non valida (attesa nella forma 2024-03-15T08:30:00Z)");

    size_t index = 4;
    if (lines[index].text.substr(0, 8) == "rollout ") {
        // ParseNumber refuses a minus here, so only the upper bound needs a test. An explicit
        // "rollout 100" is accepted, although the writer leaves it out.
        if (!ParseNumber(Field(lines[index], "rollout"), manifest.Rollout, false) || manifest.Rollout > 100)
            Refuse(lines[index].number, "percentuale di distribuzione non valida (attesa da 0 a 100)");
        ++index;
    }

    std::map<std::string, size_t> seen; // folded path, line
    // After a rollout line index is 5, which may already equal lines.size(); the bound is
    // therefore tested before the line is read.
    for (; index < lines.size() && lines[index].text.substr(0, 4) != "end "; ++index) {
        const Line& line = lines[index];
        std::vector<std::string_view> pieces = Split(Field(line, "file"), " ");
        if (pieces.size() != 3)
            Refuse(line.number, "attesi dimensione, impronta SHA-256 e percorso separati da uno spazio");
        ReleaseFile file;
        if (!ParseNumber(pieces[0], file.Size, false))
            Refuse(line.number, "dimensione non valida");
        if (!IsDigest(pieces[1]))
            Refuse(line.number, "impronta SHA-256 non valida (attese 64 cifre esadecimali minuscole)");
        file.Sha256 = std::string(pieces[1]);
        if (!UnescapePath(pieces[2], file.Path))
            Refuse(line.number, "percorso scritto in modo non valido");
        // The path is judged in its decoded form: "%2E%2E/x" has become "../x" by now and is
        // refused.
        std::string problem = ReleasePathProblem(file.Path);
        if (!problem.empty())
            Refuse(line.number, problem + ": \"" + file.Path + "\"");
        // The map uses the same folding as AddFile and adds the line number for the message. As
        // duplicates are refused here, AddFile's result needs no test, and FileCount equals the
        // number of file lines read.
        auto [previous, added] = seen.emplace(FoldCase(file.Path), line.number);
        if (!added)
            Refuse(line.number, "file \"" + file.Path + "\" elencato due volte (già alla riga " +
                                    std::to_string(previous->second) + ")");
        manifest.AddFile(std::move(file));
    }
    if (index == lines.size())
        Refuse("il manifesto è troncato: manca la riga finale \"end\"");
    size_t count = 0;
    // A file line missing as a whole leaves the other lines well formed and shows up only in this
    // count.
    if (!ParseNumber(Field(lines[index], "end"), count, false) || count != manifest.FileCount())
        Refuse(lines[index].number, "la riga finale non indica il numero dei file elencati (" +
                                        std::to_string(manifest.FileCount()) + ")");
    if (index + 1 != lines.size())
        Refuse(lines[index + 1].number, "testo dopo la riga finale \"end\"");
    return manifest;
}

// Zero gives "1970-01-01T00:00:00Z". ParseUtcTime compares its input with this text, so a change
// of form here also changes what it accepts.
std::string UtcTimeText(int64_t secondsSince1970) {
    std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

bool ParseUtcTime(std::string_view text, int64_t& secondsSince1970) {
    const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof pattern - 1)
        return false;
    // In the pattern "d" stands for one digit and the other characters for themselves. After this
    // loop number() can subtract '0' without checking.
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i])
            return false;
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    // 2024-02-31 becomes 2 March, whose text differs from the input. An hour of 24 or a second of
    // 60 fails in the same way. The output parameter is set only after that comparison.
    std::time_t time = timegm(&utc);
    // timegm moves an impossible date (31 February) to a real one: it must come back unchanged.
    if (UtcTimeText(time) != text)
        return false;
    secondsSince1970 = time;
    return true;
}

// Both levels are 0 when the result is false. True only says that there were two lines: a level
// that is not an integer still becomes 0, so "12:x" as the second line gives 12 and 0.
bool ReleaseFileLevels(const std::vector<std::string>& lines, int32_t& dbLevel, int32_t& notesLevel) {
    dbLevel = notesLevel = 0;
    if (lines.size() != 2)
        return false;
    auto field = [&](int index) -> int32_t {
        std::string text = ExtractField(":", index, lines[1]);
        try {
            size_t used = 0;
            long long value = std::stoll(text, &used);
            // A field with anything left over after the number, or outside the int32_t range,
            // counts as 0; text that stoll cannot convert at all ends in the catch below.
            if (used != text.size() || value < INT32_MIN || value > INT32_MAX)
                return 0;
            return static_cast<int32_t>(value);
        } catch (const std::exception&) {
            return 0;
        }
    };
    dbLevel = field(0);
    notesLevel = field(1);
    return true;
}
