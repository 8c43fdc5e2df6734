#include "web_error_status.h"

#include <webkit2/webkit2.h>

namespace window_shell::gtk {

namespace {

WebErrorStatus io_error_status(int code)
{
    switch (code) {
    // A load called off by the engine, for a newer navigation or a stop, comes as its own network
    // error. One the network stack cancels by itself is a failure whose cause went unsaid (a
    // refused certificate at times ends so): reporting it as called off would leave the window
    // showing nothing at all.
    case G_IO_ERROR_CANCELLED:
        return WebErrorStatus::Unknown;
    case G_IO_ERROR_TIMED_OUT:
        return WebErrorStatus::Timeout;
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED:
        return WebErrorStatus::CannotConnect;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_NOT_CONNECTED:
        return WebErrorStatus::Disconnected;
    // GIO reports a reset peer (ECONNRESET) and a broken pipe both as a closed connection.
    case G_IO_ERROR_CONNECTION_CLOSED:
        return WebErrorStatus::ConnectionReset;
    // The server went away in the middle of its answer.
    case G_IO_ERROR_PARTIAL_INPUT:
        return WebErrorStatus::ConnectionAborted;
    case G_IO_ERROR_HOST_NOT_FOUND:
        return WebErrorStatus::HostNameNotResolved;
    default:
        return WebErrorStatus::Unknown;
    }
}

WebErrorStatus network_error_status(int code)
{
    switch (code) {
    case WEBKIT_NETWORK_ERROR_CANCELLED:
        return WebErrorStatus::OperationCanceled;
    case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return WebErrorStatus::UnexpectedError;
    default:
        return WebErrorStatus::Unknown;
    }
}

WebErrorStatus policy_error_status(int code)
{
    // A load turned into a download, or stopped by a navigation policy, was called off rather than
    // failing: the page that asked for it stays.
    if (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        return WebErrorStatus::OperationCanceled;
    return WebErrorStatus::Unknown;
}

} // namespace

WebErrorStatus web_error_status(GQuark domain, int code)
{
    if (domain == G_IO_ERROR)
        return io_error_status(code);
    if (domain == G_RESOLVER_ERROR)
        return code == G_RESOLVER_ERROR_INTERNAL ? WebErrorStatus::Unknown : WebErrorStatus::HostNameNotResolved;
    if (domain == G_TLS_ERROR)
        return code == G_TLS_ERROR_BAD_CERTIFICATE ? WebErrorStatus::CertificateIsInvalid : WebErrorStatus::Unknown;
    if (domain == WEBKIT_NETWORK_ERROR)
        return network_error_status(code);
    if (domain == WEBKIT_POLICY_ERROR)
        return policy_error_status(code);
    return WebErrorStatus::Unknown;
}

WebErrorStatus web_error_status(GTlsCertificateFlags certificate_errors)
{
    // When several reasons hold, the most specific one names the failure; any reason left over
    // (unknown issuer, weak algorithm, a generic failure) makes the certificate plainly invalid.
    if (certificate_errors & G_TLS_CERTIFICATE_REVOKED)
        return WebErrorStatus::CertificateRevoked;
    if (certificate_errors & G_TLS_CERTIFICATE_BAD_IDENTITY)
        return WebErrorStatus::CertificateCommonNameIsIncorrect;
    if (certificate_errors & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED))
        return WebErrorStatus::CertificateExpired;
    return WebErrorStatus::CertificateIsInvalid;
}

} // namespace window_shell::gtk
