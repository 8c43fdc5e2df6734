#pragma once

#include <string_view>

namespace zorva_test {

// Test programs whose tests need a Secret Service call this first in main(). When the selected
// tests include a suite whose name contains `suite_marker` and the program does not run inside
// a private Secret Service session yet, it runs itself again inside with-secret-service.sh
// (and never returns); otherwise it returns at once. A plain `ctest` thus needs no wrapper.
void run_inside_secret_service_if_needed(int argc, char** argv, std::string_view suite_marker);

// Whether this process runs inside such a session.
[[nodiscard]] bool inside_secret_service_session();

} // namespace zorva_test
