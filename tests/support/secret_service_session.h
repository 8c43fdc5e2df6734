#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorva_test {

// Test programs whose tests need a Secret Service call this in main() after InitGoogleTest,
// with the arguments as they were before it. When the tests selected to run include one of a
// suite whose name contains `suite_marker` and the program does not run inside a private
// Secret Service session yet, the program runs itself again inside test-session.sh before the
// first test; otherwise nothing changes. A plain `ctest` thus needs no wrapper.
void run_inside_secret_service_when_selected(std::vector<std::string> arguments, std::string_view suite_marker);

// Whether this process runs inside such a session.
[[nodiscard]] bool inside_secret_service_session();

// The command line that runs `command` inside a fresh private session with a Secret Service of
// its own (test-session.sh), for a child process.
[[nodiscard]] std::vector<std::string> in_secret_service_session(std::vector<std::string> command);

} // namespace zorva_test
