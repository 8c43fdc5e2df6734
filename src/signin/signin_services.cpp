#include "signin_services.h"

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

shared_signin::SigninContext signin_context(std::filesystem::path dir)
{
    auto current = current_services();
    return shared_signin::SigninContext {
        .names = shared_signin::vault_entry_names(),
        .dir = std::move(dir),
        .lock_wait = shared_signin::default_lock_wait,
        .client = current.http ? shared_signin::SigninHttpClient { *current.http } : shared_signin::build_signin_http_client(),
        .vault = current.vault ? current.vault : shared_signin::secret_service_vault(),
    };
}

}
