#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The settings store that stands in for the Windows registry: one text file per root in the
// registry's export format ("REGEDIT4", [key] lines, "Name"="text" and "Name"=dword:0000000a).
// Key and value names match without regard to case, as in the registry. Values keep their
// type; value kinds this program does not use (hex:...) are kept as they stand. A store that
// holds a NUL does not parse.
// Writes go to a temporary file renamed over the store, under an exclusive lock on
// "<store>.lock" (removed again by the writer), so a failed write never truncates the store and
// two writers never mix. A store in a folder another user could change is not written.
namespace platform {

enum class SettingsRoot { CurrentUser, LocalMachine };

struct SettingsValue {
    enum class Kind { Text, Dword, Other };
    Kind kind = Kind::Text;
    std::string text;    // Kind::Text
    uint32_t dword = 0;  // Kind::Dword
    std::string rawData; // Kind::Other: the data after "=" as written in the file
};

class SettingsStore {
public:
    explicit SettingsStore(std::string currentUserFile, std::string localMachineFile);

    // The stores where this platform keeps them: $XDG_CONFIG_HOME/nolvo/user.reg (default
    // ~/.config/nolvo/user.reg) and /etc/nolvo/system.reg; NOLVO_REGISTRY_DIR moves both.
    static SettingsStore FromEnvironment();

    // Opening a key for reading fails only when the store cannot be read or does not parse;
    // then `error` says why in Italian and nothing is returned. A missing store or key opens
    // as empty. On success `value` is the value, or empty when there is none.
    [[nodiscard]] bool Read(SettingsRoot root, const std::string& key, const std::string& name,
                            std::optional<SettingsValue>& value, std::string& error) const;

    // Writes one value, creating the store and key when absent. Refuses (returns false with
    // `error`) when the existing store does not parse, so nothing in it is lost, when the file
    // would not read back as written (a line break or NUL in a name or text), and when the
    // store's folder, or one above it, belongs to another user or others may write it.
    [[nodiscard]] bool Write(SettingsRoot root, const std::string& key, const std::string& name,
                             const SettingsValue& value, std::string& error) const;

    const std::string& FileOf(SettingsRoot root) const;

private:
    std::string m_currentUserFile;
    std::string m_localMachineFile;
};

} // namespace platform
