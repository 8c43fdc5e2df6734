#include "secret_service_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace zorva_test {

bool inside_secret_service_session()
{
    const char* marker = std::getenv("ZORVA_TEST_SECRET_SERVICE");
    return marker != nullptr && std::strcmp(marker, "1") == 0;
}

void run_inside_secret_service_if_needed(int argc, char** argv, std::string_view suite_marker)
{
    if (inside_secret_service_session())
        return;

    std::string filter;
    if (const char* from_environment = std::getenv("GTEST_FILTER"))
        filter = from_environment;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // Listing the tests (as test discovery does) needs no service.
        if (argument.starts_with("--gtest_list_tests"))
            return;
        if (argument.starts_with("--gtest_filter="))
            filter = argument.substr(std::strlen("--gtest_filter="));
    }
    // A filter that names no suite needing the service runs here; an unfiltered run, or a
    // negative filter, might include such a suite.
    if (!filter.empty() && filter.find(suite_marker) == std::string::npos && filter.find('-') == std::string::npos)
        return;

    std::vector<std::string> arguments { ZORVA_WITH_SECRET_SERVICE, "/proc/self/exe" };
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        arguments[1].assign(self, static_cast<std::size_t>(length));
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    std::vector<char*> exec_arguments;
    for (auto& argument : arguments)
        exec_arguments.push_back(argument.data());
    exec_arguments.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(exec_arguments[0], exec_arguments.data());
    std::perror("cannot start " ZORVA_WITH_SECRET_SERVICE);
}

} // namespace zorva_test
