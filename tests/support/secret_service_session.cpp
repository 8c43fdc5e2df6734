/*
 * Restarts a test program inside a private session when a selected test needs one. A listener,
 * appended before the run, checks at program start whether the session marker is in the
 * environment and whether a marked suite has a test to run. If the session is needed, it wraps the
 * program's own path and arguments in the session script's command line and replaces the process
 * with execv, so main() begins anew. A process that sees the marker goes straight to its tests,
 * which ends the cycle.
 */
#include "secret_service_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <unistd.h>

namespace zorva_test {

namespace {

// Decides once the filter is applied (test listing never gets here) and before any test runs.
class SessionStarter final : public ::testing::EmptyTestEventListener {
public:
    SessionStarter(std::vector<std::string> arguments, std::string_view suite_marker)
        : m_arguments(std::move(arguments))
        , m_marker(suite_marker)
    {
    }

    void OnTestProgramStart(const ::testing::UnitTest& unit) override
    {
        if (inside_secret_service_session() || !selects_marked_suite(unit))
            return;
        std::vector<std::string> command { self_path() };
        // The argument at index 0 is the program name, which self_path() replaces; an empty list
        // has none to skip.
        command.insert(command.end(), m_arguments.begin() + (m_arguments.empty() ? 0 : 1), m_arguments.end());
        std::vector<std::string> arguments = in_secret_service_session(std::move(command));
        std::vector<char*> exec_arguments;
        for (auto& argument : arguments)
            exec_arguments.push_back(argument.data());
        // execv needs a null at the end, and the pointers refer into `arguments`, which must stay
        // unchanged until the call.
        exec_arguments.push_back(nullptr);
        // A successful execv drops whatever stdio still holds in its buffers.
        std::fflush(nullptr);
        ::execv(exec_arguments[0], exec_arguments.data());
        std::perror("cannot start " ZORVA_TEST_SESSION_SCRIPT);
    }

private:
    bool selects_marked_suite(const ::testing::UnitTest& unit) const
    {
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite* suite = unit.GetTestSuite(i);
            if (std::string_view { suite->name() }.find(m_marker) == std::string_view::npos)
                continue;
            for (int j = 0; j < suite->total_test_count(); ++j) {
                if (suite->GetTestInfo(j)->should_run())
                    return true;
            }
        }
        return false;
    }

    static std::string self_path()
    {
        char path[4096];
        // readlink adds no terminating null, so its result bounds the string.
        ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string { "/proc/self/exe" };
    }

    std::vector<std::string> m_arguments;
    std::string m_marker;
};

} // namespace

bool inside_secret_service_session()
{
    const char* marker = std::getenv("ZORVA_TEST_SECRET_SERVICE");
    return marker != nullptr && std::strcmp(marker, "1") == 0;
}

std::vector<std::string> in_secret_service_session(std::vector<std::string> command)
{
    command.insert(command.begin(), { ZORVA_TEST_SESSION_SCRIPT, "--secret-service", "--" });
    return command;
}

void run_inside_secret_service_when_selected(std::vector<std::string> arguments, std::string_view suite_marker)
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new SessionStarter(std::move(arguments), suite_marker));
}

} // namespace zorva_test
