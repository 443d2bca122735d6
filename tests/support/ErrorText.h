#pragma once
// The message of the program's own error that `action` raises, or "no error". Any other exception
// passes through and fails the test: bad input must end in an error the operator can read.
#include "common/RinnovoError.h"

#include <functional>
#include <string>

inline std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const RinnovoError& e) {
        return e.what();
    }
    return "no error";
}
