// The alias files, kept line by line: any bytes load; a value set is read back, also after the
// file is saved and loaded again, and every other key of the file keeps its value; a value with a
// line break is refused with the file unchanged.
#include "FuzzSupport.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"
#include "common/TextFiles.h"
#include "database/IniDocument.h"
#include "platform/Cp1252Codec.h"
#include "platform/FileIo.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <set>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Text the file keeps as it is: no line break, no blank at either end, and in a Windows-1252
// file only what that code page can hold.
bool Keeps(const std::string& text, bool utf8) {
    return text.find_first_of("\r\n") == std::string::npos &&
           (text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back()))) &&
           (utf8 || platform::Cp1252ToUtf8(platform::Utf8ToCp1252(text)) == text);
}

bool IsSectionLine(const std::string& line) {
    std::string trimmed = Trim(line);
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// The sections and keys a file's lines name, roughly: what is compared before and after a change.
struct Names {
    std::set<std::string> sections;
    std::set<std::string> keys;
};

Names NamesOf(const std::string& bytes, bool utf8) {
    Names names;
    names.sections.insert("");
    for (const std::string& line : SplitLines(utf8 ? bytes.substr(3) : platform::Cp1252ToUtf8(bytes))) {
        if (IsSectionLine(line)) {
            std::string trimmed = Trim(line);
            names.sections.insert(Trim(trimmed.substr(1, trimmed.size() - 2)));
        } else if (size_t equals = line.find('='); equals != std::string::npos) {
            names.keys.insert(Trim(line.substr(0, equals)));
        }
    }
    return names;
}

std::string Pick(FuzzedDataProvider& input, const std::set<std::string>& known, size_t length) {
    if (!known.empty() && input.ConsumeBool()) {
        auto it = known.begin();
        std::advance(it, input.ConsumeIntegralInRange<size_t>(0, known.size() - 1));
        return *it;
    }
    return input.ConsumeRandomLengthString(length);
}

std::string Saved(const IniDocument& document, const std::string& path) {
    document.Save(path);
    std::string bytes;
    Expect(ReadFileBytes(path, bytes), "il file salvato esiste");
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    const std::string path = folder.Path() + "/VelmarAliases.ini";
    FuzzedDataProvider input(data, size);
    std::string bytes = input.ConsumeRandomLengthString(1024);
    bool utf8 = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    std::string error;
    Expect(platform::WriteFileAtomically(path, bytes, 0644, error), [&] { return "file scritto: " + error; });
    IniDocument document;
    Expect(document.Load(path), "il file esiste");
    Names names = NamesOf(bytes, utf8);

    int changes = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < changes; ++i) {
        std::string section = Pick(input, names.sections, 12);
        std::string key = Pick(input, names.keys, 12);
        std::string value = input.ConsumeRandomLengthString(24);
        if (input.ConsumeIntegralInRange(0, 7) == 0) {
            value.insert(value.size() / 2, input.ConsumeBool() ? "\n" : "\r");
            std::string before = Saved(document, path);
            bool refused = false;
            try {
                document.SetValue(section, key, value);
            } catch (const RinnovoError&) {
                refused = true;
            }
            Expect(refused && Saved(document, path) == before, "un a capo è rifiutato e il file non cambia");
            continue;
        }
        // What the format can hold: a key that is not empty, holds no "=" and makes no comment or
        // section line; a value not wholly in quotes, which the reader would take away.
        std::string line = key + "=" + value;
        bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
        if (!Keeps(section, utf8) || !Keeps(key, utf8) || !Keeps(value, utf8) || key.empty() ||
            key.find('=') != std::string::npos || key[0] == ';' || key[0] == '#' || IsSectionLine(line) ||
            quoted)
            continue;

        std::map<std::pair<std::string, std::string>, std::optional<std::string>> others;
        for (const std::string& s : names.sections)
            for (const std::string& k : names.keys)
                if (!SameText(s, section) || !SameText(k, key))
                    others[{s, k}] = document.Value(s, k);
        document.SetValue(section, key, value);
        names.sections.insert(section);
        names.keys.insert(key);
        Expect(document.Value(section, key) == value, [&] {
            return "la chiave " + Shown(key) + " della sezione " + Shown(section) + " si rilegge";
        });
        for (const auto& [slot, before] : others)
            if (document.Value(slot.first, slot.second) != before)
                Fail("la chiave " + Shown(slot.second) + " della sezione " + Shown(slot.first) +
                     " non cambia impostando " + Shown(key) + " di " + Shown(section));
    }

    Saved(document, path);
    IniDocument reloaded;
    Expect(reloaded.Load(path), "il file salvato si carica");
    for (const std::string& s : names.sections)
        for (const std::string& k : names.keys)
            Expect(reloaded.Value(s, k) == document.Value(s, k), [&] {
                return "la chiave " + Shown(k) + " della sezione " + Shown(s) +
                       " si rilegge dal file salvato";
            });
    folder.Clear();
    return 0;
}
