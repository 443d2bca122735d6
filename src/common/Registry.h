#pragma once

#include "platform/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <string>

// The suite's registry values, all below "Software\Nolvo\Velmar\" of the current user's or the
// machine's store. Reads and writes never raise: a store that cannot be opened gives the empty
// text, false or 0 (not the default), a missing value gives the default, and a failed write
// does nothing. The one exception is a text read of a value stored with another type, which
// raises as the registry does. Why a store could not be opened is passed to `reportProblem`.
class Registry {
public:
    using ProblemReporter = std::function<void(const std::string&)>;

    explicit Registry(const platform::SettingsStore& store, ProblemReporter reportProblem = {});

    std::string RegReadString(bool currentUser, const std::string& subKey, const std::string& name,
                              const std::string& defaultValue) const;
    bool RegReadBool(bool currentUser, const std::string& subKey, const std::string& name,
                     bool defaultValue) const;
    int32_t RegReadInteger(bool currentUser, const std::string& subKey, const std::string& name,
                           int32_t defaultValue) const;

    void RegWriteString(bool currentUser, const std::string& subKey, const std::string& name,
                        const std::string& value) const;
    void RegWriteBool(bool currentUser, const std::string& subKey, const std::string& name, bool value) const;
    void RegWriteInteger(bool currentUser, const std::string& subKey, const std::string& name,
                         int32_t value) const;

    // An installed-group mask: the current user's "Settings" value, 0 when absent.
    uint32_t ReadGroupMask(const std::string& name) const;

    void SetProblemReporter(ProblemReporter reportProblem) { m_reportProblem = std::move(reportProblem); }

private:
    [[nodiscard]] bool Open(bool currentUser, const std::string& subKey, const std::string& name,
                            std::optional<platform::SettingsValue>& value) const;
    void Write(bool currentUser, const std::string& subKey, const std::string& name,
               const platform::SettingsValue& value) const;
    void Report(const std::string& problem) const;

    const platform::SettingsStore& m_store;
    ProblemReporter m_reportProblem;
};
