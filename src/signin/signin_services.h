#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <shared_signin/net.h>
#include <shared_signin/signout.h>
#include <shared_signin/vault.h>

// What the sign-in reaches outside the process: the credential store and the platform's sign-in
// service. The product uses the user's Secret Service and the build's origin and certificate;
// tests put an in-memory store and a local platform in their place.
namespace zorva {

struct SigninServices {
    // None: the user's Secret Service.
    std::shared_ptr<shared_signin::Vault> vault {};
    // None: the build's platform origin and certificate settings.
    std::optional<shared_signin::SigninHttpSettings> http {};
};

// Replaces the services for every later sign-in operation of the process. Only tests call it;
// call it before any operation runs.
void use_signin_services(SigninServices services);

// The credential store every sign-in operation of the process uses.
[[nodiscard]] std::shared_ptr<shared_signin::Vault> signin_vault();

// The shared record's entry under the build's credential-store service.
[[nodiscard]] shared_signin::VaultEntryNames signin_entry_names();

// The settings of one shared-record operation on the sign-in folder `dir`: the build's entry
// names, a 3-second lock wait, a fresh blocking HTTP client and the credential store.
[[nodiscard]] shared_signin::SigninContext signin_context(std::filesystem::path dir);

}
