#pragma once

#include <string>

#include <shared_signin/signout.h>
#include <zorva/build_config.h>

// What this application tells the shared sign-in package, all fixed when it is built: the
// credential-store service of the shared record, and the platform origin of the sign-in calls
// with, in the end-to-end build only, the one certificate authority they trust.
namespace zorva {

[[nodiscard]] inline shared_signin::SigninSettings build_signin_settings()
{
    return {
        .vault_service = std::string(build::signin_vault_service),
        .http = { .origin = std::string(build::platform_origin), .ca_file = std::string(build::test_cert) },
    };
}

}
