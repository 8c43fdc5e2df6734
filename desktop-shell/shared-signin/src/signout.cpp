#include <shared_signin/signout.h>

namespace shared_signin {

std::string_view SigninError::word() const
{
    switch (kind) {
    case SigninErrorKind::Busy:
        return "busy";
    case SigninErrorKind::Refused:
        return "refused";
    case SigninErrorKind::NoVault:
        return "no-vault";
    case SigninErrorKind::Other:
        return other_word;
    }
    return other_word;
}

SigninContext default_signin_context(const SigninSettings& settings)
{
    return SigninContext {
        .names = vault_entry_names(settings.vault_service),
        .dir = signin_dir(),
        .lock_wait = default_lock_wait,
        .client = SigninHttpClient { settings.http },
        .vault = secret_service_vault(),
    };
}

std::expected<bool, SigninError> forget_shared_record(SigninContext& context)
{
    // 1. Everything happens under the device lock, which keeps the marker strictly increasing
    //    across applications. The guard releases it on every path out of this function.
    auto lock = acquire_device_lock(context.dir, context.lock_wait);
    if (!lock)
        return std::unexpected(SigninError::busy());

    // 2. A store that cannot be read leaves everything as it was.
    auto record = read_shared_record(*context.vault, context.names);
    if (!record)
        return std::unexpected(SigninError::no_vault());

    // 3. The token is revoked at the service when there is one; its answer does not matter,
    //    since the local sign-out must happen even when the service is out of reach.
    bool had_record = record->has_value();
    if (had_record)
        send_logout(context.client, (*record)->refresh_token);

    // 4. The entry goes even when it held no valid record, so an unreadable leftover is
    //    removed too. Without a successful delete the other applications are not told.
    if (!vault_delete_secret(*context.vault, context.names))
        return std::unexpected(SigninError::no_vault());

    // 5. The marker tells every watching application that a sign-out happened.
    write_signed_out_at(context.dir);
    return had_record;
}

} // namespace shared_signin
