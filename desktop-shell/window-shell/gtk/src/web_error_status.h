#pragma once

#include <cstdint>

#include <gio/gio.h>

namespace window_shell::gtk {

// The status numbers a completed navigation reports, as the application knows them.
enum class WebErrorStatus : std::int32_t {
    Unknown = 0,
    CertificateCommonNameIsIncorrect = 1,
    CertificateExpired = 2,
    CertificateRevoked = 4,
    CertificateIsInvalid = 5,
    Timeout = 7,
    ConnectionAborted = 9,
    ConnectionReset = 10,
    Disconnected = 11,
    CannotConnect = 12,
    HostNameNotResolved = 13,
    OperationCanceled = 14,
    UnexpectedError = 16,
};

// The status of a load that failed with this engine error (domain and code of its GError).
[[nodiscard]] WebErrorStatus web_error_status(GQuark domain, int code);

// The status of a load refused for its server certificate, from the reasons the check gave.
[[nodiscard]] WebErrorStatus web_error_status(GTlsCertificateFlags certificate_errors);

} // namespace window_shell::gtk
