/*
 * Reads and writes typed values through a platform::SettingsStore, putting the suite's key in
 * front of the sub key. The readers go through Open, which separates a store failure (false, and
 * reported) from an absent value (true, with an empty optional), and then apply their own rule to
 * the kind found. The typed writers fill a SettingsValue and pass it to Write, which reports a
 * failure but does not return it.
 */
#include "common/Registry.h"

#include "common/RinnovoError.h"

namespace {

const std::string kSuiteKey = "Software\\Nolvo\\Velmar\\";

platform::SettingsRoot RootOf(bool currentUser) {
    return currentUser ? platform::SettingsRoot::CurrentUser : platform::SettingsRoot::LocalMachine;
}

} // namespace

// The store is kept by reference and must outlive this object. The reporter may be empty, and
// Report then drops the problem.
Registry::Registry(const platform::SettingsStore& store, ProblemReporter reportProblem)
    : m_store(store), m_reportProblem(std::move(reportProblem)) {}

void Registry::Report(const std::string& problem) const {
    if (m_reportProblem)
        m_reportProblem(problem);
}

bool Registry::Open(bool currentUser, const std::string& subKey, const std::string& name,
                    std::optional<platform::SettingsValue>& value) const {
    std::string error;
    if (m_store.Read(RootOf(currentUser), kSuiteKey + subKey, name, value, error))
        return true;
    Report(error);
    return false;
}

std::string Registry::RegReadString(bool currentUser, const std::string& subKey, const std::string& name,
                                    const std::string& defaultValue) const {
    std::optional<platform::SettingsValue> value;
    // The caller cannot tell this empty text from a stored empty one; only the reporter learns of
    // the failure.
    if (!Open(currentUser, subKey, name, value))
        return {};
    if (!value)
        return defaultValue;
    if (value->kind != platform::SettingsValue::Kind::Text)
        throw RinnovoError("Tipo di dati non valido per il valore \"" + name + "\" del registro");
    return value->text;
}

int32_t Registry::RegReadInteger(bool currentUser, const std::string& subKey, const std::string& name,
                                 int32_t defaultValue) const {
    std::optional<platform::SettingsValue> value;
    if (!Open(currentUser, subKey, name, value))
        return 0;
    // A value of another kind counts as absent here, whereas RegReadString throws for it.
    if (!value || value->kind != platform::SettingsValue::Kind::Dword)
        return defaultValue;
    // The number is stored unsigned: -1 is written as 0xFFFFFFFF, and this cast gives -1 back.
    return static_cast<int32_t>(value->dword);
}

bool Registry::RegReadBool(bool currentUser, const std::string& subKey, const std::string& name,
                           bool defaultValue) const {
    std::optional<platform::SettingsValue> value;
    if (!Open(currentUser, subKey, name, value))
        return false;
    if (!value || value->kind != platform::SettingsValue::Kind::Dword)
        return defaultValue;
    // Any number other than 0 reads as true, although RegWriteBool stores only 0 or 1.
    return value->dword != 0;
}

void Registry::Write(bool currentUser, const std::string& subKey, const std::string& name,
                     const platform::SettingsValue& value) const {
    std::string error;
    if (!m_store.Write(RootOf(currentUser), kSuiteKey + subKey, name, value, error))
        Report(error);
}

void Registry::RegWriteString(bool currentUser, const std::string& subKey, const std::string& name,
                              const std::string& value) const {
    platform::SettingsValue stored;
    stored.kind = platform::SettingsValue::Kind::Text;
    stored.text = value;
    Write(currentUser, subKey, name, stored);
}

void Registry::RegWriteInteger(bool currentUser, const std::string& subKey, const std::string& name,
                               int32_t value) const {
    platform::SettingsValue stored;
    stored.kind = platform::SettingsValue::Kind::Dword;
    stored.dword = static_cast<uint32_t>(value);
    Write(currentUser, subKey, name, stored);
}

void Registry::RegWriteBool(bool currentUser, const std::string& subKey, const std::string& name,
                            bool value) const {
    // Booleans share the Dword kind, so RegReadInteger can read them too.
    RegWriteInteger(currentUser, subKey, name, value ? 1 : 0);
}

uint32_t Registry::ReadGroupMask(const std::string& name) const {
    // The mask passes through int32_t without losing bits: with only bit 31 set it is negative in
    // between and comes back as 0x80000000. A store failure also gives 0, as if no group were
    // installed.
    return static_cast<uint32_t>(RegReadInteger(true, "Settings", name, 0));
}
