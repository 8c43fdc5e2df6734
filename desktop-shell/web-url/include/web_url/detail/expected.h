/*
 * Gives web_url a result type holding either a value or an error: the standard one where the
 * library has it, else a small class over std::variant. <version> comes first because it defines
 * the macro tested below.
 */
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#    include <expected>

namespace web_url {
template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
using Unexpected = std::unexpected<E>;
}

#else
// Fallback for compilers whose standard library has no std::expected yet
// (clang 14 with libstdc++ 12, used for the fuzzing builds). It offers only
// the members this library and its callers use.
#    include <utility>
#    include <variant>

namespace web_url {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E error)
        : m_error(std::move(error))
    {
    }
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

template <class T, class E>
class Expected {
public:
    Expected(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    // Implicit, so a function can return an Unexpected directly; G may differ from E as long as E
    // can be constructed from it.
    template <class G>
    Expected(Unexpected<G> error)
        : m_storage(std::in_place_index<1>, std::move(error).error())
    {
    }
    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Throws std::bad_variant_access when an error is held, so test has_value() first.
    T& value() & { return std::get<0>(m_storage); }
    const T& value() const& { return std::get<0>(m_storage); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(std::get<0>(m_storage)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(m_storage); }

private:
    // Index 0 is success and 1 is failure; access by index keeps this working when T and E are the
    // same type.
    std::variant<T, E> m_storage;
};

}
#endif
