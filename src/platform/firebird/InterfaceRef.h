#pragma once

#include <firebird/Interface.h>

#include <type_traits>
#include <utility>

namespace platform::firebird {

// Owns one reference to an interface of the client library and gives it back on every path.
// Interfaces that end themselves (commit, detach, free, close release the object on success)
// are handed over with Forget() right after that call succeeds.
template <typename T> class InterfaceRef {
public:
    InterfaceRef() = default;
    explicit InterfaceRef(T* pointer) : m_pointer(pointer) {}
    ~InterfaceRef() { Reset(); }
    InterfaceRef(const InterfaceRef&) = delete;
    InterfaceRef& operator=(const InterfaceRef&) = delete;
    InterfaceRef(InterfaceRef&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    InterfaceRef& operator=(InterfaceRef&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.m_pointer, nullptr));
        return *this;
    }

    T* Get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

    void Reset(T* pointer = nullptr) {
        if (m_pointer) {
            if constexpr (std::is_base_of_v<Firebird::IReferenceCounted, T>)
                m_pointer->release();
            else
                m_pointer->dispose();
        }
        m_pointer = pointer;
    }
    void Forget() { m_pointer = nullptr; }

private:
    T* m_pointer = nullptr;
};

} // namespace platform::firebird
