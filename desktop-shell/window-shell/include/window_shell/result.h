#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace window_shell {

using Json = nlohmann::json;

// Fallible shell operations answer the failure's display text.
template <class T = void>
using Result = std::expected<T, std::string>;

// What a command answers the page: a JSON value, or an error text that rejects the page's promise.
using Reply = std::expected<Json, std::string>;

inline std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

} // namespace window_shell
