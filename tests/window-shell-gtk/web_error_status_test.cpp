// The engine's load errors as the status numbers a completed navigation reports.

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include "web_error_status.h"

namespace {

using window_shell::gtk::WebErrorStatus;
using window_shell::gtk::web_error_status;

// One row of the engine error table: an error as GLib identifies it, by domain and code together,
// with the status it must become. The code alone is ambiguous, since each domain numbers its own
// codes.
struct ErrorCase {
    // Becomes the last part of the test's name through the lambda that ends the instantiation, so
    // it must be unique within the table and hold only characters GoogleTest accepts there:
    // letters, digits and underscores.
    const char* name;
    // A function rather than a quark value, because GLib hands out quark numbers at run time; the
    // test body calls it when the row runs.
    GQuark (*domain)();
    // A plain int, so that one table can hold codes from several GLib and WebKit enums.
    int code;
    WebErrorStatus expected;
};

// Empty, but its own type: it binds the test body to the rows below and keeps them apart from the
// certificate rows, which carry another parameter type.
class EngineError : public testing::TestWithParam<ErrorCase> { };

TEST_P(EngineError, MapsToStatus)
{
    auto const& error = GetParam();
    EXPECT_EQ(web_error_status(error.domain(), error.code), error.expected);
}

// A domain the mapping has no entry for. Its row borrows the code of a refused connection, so a
// mapping that looked at the code and ignored the domain would answer CannotConnect instead of
// Unknown and fail.
GQuark other_domain() { return g_quark_from_static_string("zorva-test-unrelated-error"); }

// Similar errors may differ by domain: a cancel from GIO is Unknown, while one from WebKit's
// network domain is OperationCanceled, as is a load interrupted by policy. Rows such as IoOther
// and ResolverInternal pin the fallback to Unknown within a known domain.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineError,
    testing::Values(
        ErrorCase { "ConnectionRefused", g_io_error_quark, G_IO_ERROR_CONNECTION_REFUSED, WebErrorStatus::CannotConnect },
        ErrorCase { "HostUnreachable", g_io_error_quark, G_IO_ERROR_HOST_UNREACHABLE, WebErrorStatus::CannotConnect },
        ErrorCase { "ProxyFailed", g_io_error_quark, G_IO_ERROR_PROXY_FAILED, WebErrorStatus::CannotConnect },
        ErrorCase { "NetworkUnreachable", g_io_error_quark, G_IO_ERROR_NETWORK_UNREACHABLE, WebErrorStatus::Disconnected },
        ErrorCase { "NotConnected", g_io_error_quark, G_IO_ERROR_NOT_CONNECTED, WebErrorStatus::Disconnected },
        ErrorCase { "TimedOut", g_io_error_quark, G_IO_ERROR_TIMED_OUT, WebErrorStatus::Timeout },
        ErrorCase { "ConnectionClosed", g_io_error_quark, G_IO_ERROR_CONNECTION_CLOSED, WebErrorStatus::ConnectionReset },
        ErrorCase { "PartialInput", g_io_error_quark, G_IO_ERROR_PARTIAL_INPUT, WebErrorStatus::ConnectionAborted },
        ErrorCase { "HostNotFound", g_io_error_quark, G_IO_ERROR_HOST_NOT_FOUND, WebErrorStatus::HostNameNotResolved },
        ErrorCase { "IoCancelledByTheNetworkStack", g_io_error_quark, G_IO_ERROR_CANCELLED, WebErrorStatus::Unknown },
        ErrorCase { "IoOther", g_io_error_quark, G_IO_ERROR_PERMISSION_DENIED, WebErrorStatus::Unknown },
        ErrorCase { "ResolverNotFound", g_resolver_error_quark, G_RESOLVER_ERROR_NOT_FOUND, WebErrorStatus::HostNameNotResolved },
        ErrorCase { "ResolverTemporary", g_resolver_error_quark, G_RESOLVER_ERROR_TEMPORARY_FAILURE, WebErrorStatus::HostNameNotResolved },
        ErrorCase { "ResolverInternal", g_resolver_error_quark, G_RESOLVER_ERROR_INTERNAL, WebErrorStatus::Unknown },
        ErrorCase { "TlsBadCertificate", g_tls_error_quark, G_TLS_ERROR_BAD_CERTIFICATE, WebErrorStatus::CertificateIsInvalid },
        ErrorCase { "TlsHandshake", g_tls_error_quark, G_TLS_ERROR_HANDSHAKE, WebErrorStatus::Unknown },
        ErrorCase { "NetworkCancelled", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_CANCELLED, WebErrorStatus::OperationCanceled },
        ErrorCase { "NetworkTransport", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_TRANSPORT, WebErrorStatus::UnexpectedError },
        ErrorCase { "NetworkFailed", webkit_network_error_quark, WEBKIT_NETWORK_ERROR_FAILED, WebErrorStatus::Unknown },
        ErrorCase { "InterruptedByPolicy", webkit_policy_error_quark, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, WebErrorStatus::OperationCanceled },
        ErrorCase { "PolicyCannotShowMime", webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, WebErrorStatus::Unknown },
        ErrorCase { "UnrelatedDomain", other_domain, G_IO_ERROR_CONNECTION_REFUSED, WebErrorStatus::Unknown }),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// One row of the certificate table. Here the input is a set of flags, several of which may be
// raised at once, so the rows also fix which one decides the status.
struct CertificateCase {
    const char* name;
    // An integer, since joining enum flags with | yields an integer in C++ and not the enum.
    unsigned flags;
    WebErrorStatus expected;
};

class CertificateError : public testing::TestWithParam<CertificateCase> { };

TEST_P(CertificateError, MapsToStatus)
{
    auto const& error = GetParam();
    // The cast back to the enum is required, as C++ does not convert integers to enums implicitly;
    // it also selects the one-argument overload.
    EXPECT_EQ(web_error_status(static_cast<GTlsCertificateFlags>(error.flags)), error.expected);
}

// The combined rows fix the ranking: revocation wins over everything, then a wrong name wins over
// expiry and over an unknown issuer. With BAD_IDENTITY | EXPIRED, for example, the answer is
// CertificateCommonNameIsIncorrect. No flags at all still counts as an invalid certificate, not as
// success.
INSTANTIATE_TEST_SUITE_P(
    Table, CertificateError,
    testing::Values(
        CertificateCase { "UnknownIssuer", G_TLS_CERTIFICATE_UNKNOWN_CA, WebErrorStatus::CertificateIsInvalid },
        CertificateCase { "WrongName", G_TLS_CERTIFICATE_BAD_IDENTITY, WebErrorStatus::CertificateCommonNameIsIncorrect },
        CertificateCase { "Expired", G_TLS_CERTIFICATE_EXPIRED, WebErrorStatus::CertificateExpired },
        CertificateCase { "NotYetValid", G_TLS_CERTIFICATE_NOT_ACTIVATED, WebErrorStatus::CertificateExpired },
        CertificateCase { "Revoked", G_TLS_CERTIFICATE_REVOKED, WebErrorStatus::CertificateRevoked },
        CertificateCase { "Insecure", G_TLS_CERTIFICATE_INSECURE, WebErrorStatus::CertificateIsInvalid },
        CertificateCase { "Generic", G_TLS_CERTIFICATE_GENERIC_ERROR, WebErrorStatus::CertificateIsInvalid },
        CertificateCase { "NoReason", 0, WebErrorStatus::CertificateIsInvalid },
        // A self-signed certificate for another host: its name is the more telling fault.
        CertificateCase { "UnknownIssuerAndWrongName", G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY,
                          WebErrorStatus::CertificateCommonNameIsIncorrect },
        CertificateCase { "RevokedOutranksAll", G_TLS_CERTIFICATE_VALIDATE_ALL, WebErrorStatus::CertificateRevoked },
        CertificateCase { "WrongNameOutranksExpiry", G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED,
                          WebErrorStatus::CertificateCommonNameIsIncorrect }),
    [](const testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

} // namespace
