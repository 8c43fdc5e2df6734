#include "signin_services.h"

#include "signin_settings.h"

#include <mutex>
#include <utility>

namespace zorva {

namespace {

std::mutex services_mutex;
SigninServices services;

SigninServices current_services()
{
    std::lock_guard lock(services_mutex);
    return services;
}

}

void use_signin_services(SigninServices replacement)
{
    std::lock_guard lock(services_mutex);
    services = std::move(replacement);
}

std::shared_ptr<shared_signin::Vault> signin_vault()
{
    auto current = current_services();
    return current.vault ? current.vault : shared_signin::secret_service_vault();
}

shared_signin::VaultEntryNames signin_entry_names()
{
    return shared_signin::vault_entry_names(build_signin_settings().vault_service);
}

shared_signin::SigninContext signin_context(std::filesystem::path dir)
{
    auto current = current_services();
    return shared_signin::SigninContext {
        .names = signin_entry_names(),
        .dir = std::move(dir),
        .lock_wait = shared_signin::default_lock_wait,
        .client = shared_signin::SigninHttpClient { current.http.value_or(build_signin_settings().http) },
        .vault = current.vault ? current.vault : shared_signin::secret_service_vault(),
    };
}

}
