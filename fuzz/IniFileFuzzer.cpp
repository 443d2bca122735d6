// The deployment file: any bytes read as an INI file without raising, and as deployment settings
// raising nothing but the project's error, which names a line of no known shape by its number and
// setting name only, never by its text; and a file written from sections, keys and values the
// format can hold reads back the values as written, the first key of a name winning.
#include "FuzzSupport.h"
#include "common/DeploySettings.h"
#include "common/IniFile.h"
#include "common/RinnovoError.h"
#include "common/TextCase.h"

#include <array>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>

namespace {

const std::string kPath = "/etc/nolvo/rinnovo.ini";

const std::array<const char*, 21> kNames = {"UpdateServerHost",      "FtpUser",
                                            "FtpPassword",           "ProductCode",
                                            "BackOfficeAddress",     "EventsMailAddress",
                                            "ErrorsMailAddress",     "MailDomain",
                                            "ServerRootPath",        "DatabaseUser",
                                            "DatabasePassword",      "TrustedCaFile",
                                            "UpdateSigningKey",      "UpdateServerFtpPort",
                                            "UpdateServerHttpsPort", "LocalDatabasePort",
                                            "UpdateServerFtps",      "ReleaseMaxAgeDays",
                                            "TransferRetries",       "TransferRetryWaits",
                                            "KeepPreviousReleases"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Text the file keeps as it is: no line break, no blank at either end.
bool Keeps(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos &&
           (text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back())));
}

// The odd-line message of the settings names the line only as "riga N" and the setting it begins
// with, if any.
void CheckOddLineMessage(const std::string& message) {
    const std::string head =
        "Il file delle impostazioni di installazione \"" + kPath + "\" contiene una riga non valida (riga ";
    if (message.rfind(head, 0) != 0)
        return;
    std::string rest = message.substr(head.size());
    size_t digits = rest.find_first_not_of("0123456789");
    Expect(digits > 0 && digits != std::string::npos,
           [&] { return "la riga è detta col suo numero: " + Shown(message); });
    rest = rest.substr(digits);
    if (rest == ").")
        return;
    for (const char* name : kNames)
        if (rest == std::string(", \"") + name + "\").")
            return;
    Expect(false, [&] { return "il messaggio non mostra il testo della riga: " + Shown(message); });
}

void CheckAnyBytes(const std::string& bytes) {
    IniFile ini;
    ini.LoadText(bytes);
    try {
        DeploySettings settings = DeploySettings::Parse(bytes, kPath);
        Expect(ini.OddLines().empty(), "un file con righe non valide non dà impostazioni");
        Expect(!settings.DatabaseUser.empty(), "l'utente del database ha il suo valore predefinito");
        Expect(settings.UpdateServerFtpPort >= 1 && settings.UpdateServerFtpPort <= 65535 &&
                   settings.UpdateServerHttpsPort >= 1 && settings.UpdateServerHttpsPort <= 65535 &&
                   settings.LocalDatabasePort >= 0 && settings.LocalDatabasePort <= 65535,
               "le porte sono porte");
        Expect(settings.FtpPassword == ini.Value("Deploy", "FtpPassword") &&
                   settings.UpdateServerHost == ini.Value("Deploy", "UpdateServerHost"),
               "le impostazioni sono quelle della sezione [Deploy]");
    } catch (const RinnovoError& error) {
        CheckOddLineMessage(error.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckAnyBytes(std::string(reinterpret_cast<const char*>(data), size));

    FuzzedDataProvider input(data, size);
    // A comment first, so that no key can start with a byte order mark.
    std::string text = "; impostazioni\r\n";
    std::map<std::string, std::string> expected; // folded "section\nkey"; the first key wins
    int lines = input.ConsumeIntegralInRange(0, 12);
    std::string section;
    for (int i = 0; i < lines; ++i) {
        if (input.ConsumeIntegralInRange(0, 3) == 0) {
            std::string name = input.ConsumeRandomLengthString(12);
            if (!Keeps(name))
                continue;
            section = name;
            text += "[" + section + "]\r\n";
            continue;
        }
        std::string key = input.ConsumeRandomLengthString(12);
        std::string value = input.ConsumeRandomLengthString(24);
        // A key is not empty and holds no "=", and its line is no comment nor a section.
        std::string line = key + "=" + value;
        if (key.empty() || !Keeps(key) || !Keeps(value) || key.find('=') != std::string::npos ||
            key[0] == ';' || key[0] == '#' || (line.front() == '[' && line.back() == ']'))
            continue;
        text += line + "\r\n";
        expected.emplace(FoldCase(section + "\n" + key), value);
        if (input.ConsumeBool())
            text += input.ConsumeBool() ? ";" + value + "\r\n" : "\r\n";
    }
    IniFile ini;
    ini.LoadText(text);
    Expect(ini.OddLines().empty(),
           [&] { return "un file di sole sezioni e chiavi non ha righe non valide: " + Shown(text); });
    for (const auto& [slot, value] : expected) {
        size_t cut = slot.find('\n');
        std::string section = slot.substr(0, cut), key = slot.substr(cut + 1);
        Expect(ini.Has(section, key) && ini.Value(section, key) == value, [&] {
            return "la chiave " + Shown(key) + " della sezione " + Shown(section) + " si rilegge da " +
                   Shown(text);
        });
    }
    return 0;
}
