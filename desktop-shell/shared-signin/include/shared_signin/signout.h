#pragma once

#include <shared_signin/net.h>
#include <shared_signin/store.h>
#include <shared_signin/vault.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Sign-out everywhere, and the two types every shared-record operation shares: the settings it
// runs with and the failure it reports.
namespace shared_signin {

// Every caller waits this long for the device lock.
inline constexpr std::chrono::nanoseconds default_lock_wait = std::chrono::seconds { 3 };

// The settings of one shared-record operation, built for one run and dropped at its end.
struct SigninContext {
    VaultEntryNames names {};
    std::filesystem::path dir {};
    std::chrono::nanoseconds lock_wait { default_lock_wait };
    SigninHttpClient client {};
    std::shared_ptr<Vault> vault {};
};

// What the calling application tells the package about itself: the credential-store service its
// shared record is filed under and how its platform's sign-in service is reached.
struct SigninSettings {
    std::string vault_service {};
    SigninHttpSettings http {};
};

// The entry names and an HTTP client on the application's settings, signin_dir(), a 3-second
// lock wait and the user's Secret Service.
[[nodiscard]] SigninContext default_signin_context(const SigninSettings& settings);

enum class SigninErrorKind {
    Busy,    // the device lock was not taken
    Refused, // the sign-in service refused a call
    NoVault, // the credential store failed, or a record could not be built or stored
    Other,   // another failure with a word of its own
};

struct SigninError {
    SigninErrorKind kind;
    std::string other_word {}; // the word of an Other failure

    [[nodiscard]] static SigninError busy() { return { SigninErrorKind::Busy, {} }; }
    [[nodiscard]] static SigninError refused() { return { SigninErrorKind::Refused, {} }; }
    [[nodiscard]] static SigninError no_vault() { return { SigninErrorKind::NoVault, {} }; }
    [[nodiscard]] static SigninError other(std::string word) { return { SigninErrorKind::Other, std::move(word) }; }

    // "busy", "refused", "no-vault", or the Other failure's own word.
    [[nodiscard]] std::string_view word() const;

    bool operator==(const SigninError&) const = default;
};

// Ends the shared sign-in on this machine and user for every application of the maker: under
// the device lock it revokes the stored refresh token at the service (whatever the service
// answers), removes the entry and advances the sign-out marker. True when a valid record was
// removed, false when none was stored. Fails only with Busy (lock) or NoVault (store); the lock
// is released before it returns. Blocking.
[[nodiscard]] std::expected<bool, SigninError> forget_shared_record(SigninContext& context);

} // namespace shared_signin
