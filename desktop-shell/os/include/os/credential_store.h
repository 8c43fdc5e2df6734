#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The user's credential store: the Secret Service (gnome-keyring, KWallet and others) reached
// through libsecret. An entry is one item found by the attributes "service" and "account"
// alone, so every application of the same user that uses the two names finds the same item.
//
// None of these functions prompts the user: an entry in a locked keyring, a missing default
// keyring, no D-Bus session or no Secret Service are failures, and every call gives up after
// its time limit instead of waiting on a service that does not answer. Failures carry a text
// for diagnostics, never the secret.
namespace os {

struct CredentialAddress {
    std::string_view service;
    std::string_view account;
};

inline constexpr std::chrono::milliseconds credential_store_time_limit { 5000 };

// The stored secret's bytes, exactly as stored (they need not be UTF-8); none when no entry
// exists.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> credential_store_read(
    CredentialAddress address, std::chrono::milliseconds time_limit = credential_store_time_limit);

// Replaces the entry's secret, or creates the entry in the default keyring with the label.
[[nodiscard]] std::expected<void, std::string> credential_store_write(CredentialAddress address,
    std::string_view label, std::string_view secret, std::chrono::milliseconds time_limit = credential_store_time_limit);

// Removes the entry; success also when none exists.
[[nodiscard]] std::expected<void, std::string> credential_store_delete(
    CredentialAddress address, std::chrono::milliseconds time_limit = credential_store_time_limit);

} // namespace os
