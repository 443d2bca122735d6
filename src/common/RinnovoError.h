#pragma once

#include <stdexcept>
#include <string>

// Every failure the program raises carries the Italian text shown to the operator.
class RinnovoError : public std::runtime_error {
public:
    explicit RinnovoError(const std::string& message) : std::runtime_error(message) {}
};
