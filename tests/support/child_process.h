#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Runs programs as child processes for tests: arguments go straight to the program (found on
// PATH), never through a shell; the environment is the test's own with named changes.
namespace zorva_test {

using namespace std::chrono_literals;

// Where one of the child's output streams goes.
struct Output {
    enum class To {
        Pipe, // collected by run_child, read line by line from a ChildProcess
        Parent, // this process's own stream
        File, // a file opened for writing, such as /dev/null or /dev/full
    };
    To to { To::Pipe };
    std::string path {};
};

[[nodiscard]] inline Output to_file(std::string path)
{
    return { Output::To::File, std::move(path) };
}

inline const Output to_parent { Output::To::Parent, {} };

// Every member has a default, so designated initializers may name only what a test needs.
struct ChildOptions {
    // Changes to the test's own environment: a value sets a variable, none removes it.
    std::map<std::string, std::optional<std::string>> environment {};
    // Written to the child's standard input, which then closes; without it the child reads
    // /dev/null.
    std::optional<std::string> input {};
    Output out {};
    Output err {};
    // run_child ends a child (and what it started in its process group) that runs longer.
    std::chrono::milliseconds timeout { 60s };
};

struct ChildResult {
    int exit_code { -1 }; // -1 when the child ended by a signal or could not be started
    bool timed_out { false };
    std::string out {};
    std::string err {}; // why the child could not be started, when it could not
    std::chrono::steady_clock::duration took {};
};

// Runs a program to its end and collects what it wrote to the streams left as pipes.
[[nodiscard]] ChildResult run_child(const std::vector<std::string>& arguments, const ChildOptions& options = {});

// A program that runs beside the test until it is stopped or ends, with a process group of its
// own. Its standard output, when left as a pipe, is read line by line (input is not offered).
class ChildProcess {
public:
    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& arguments,
        const ChildOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess(); // stops the child

    // The next line of its standard output without the line feed; none once the output has
    // ended or nothing came within `limit`.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Waits for the child to end on its own and answers its exit code (-1 for a signal).
    int wait();
    // Sends `signal_number` to the child's process group and waits for the child.
    int stop(int signal_number);
    int stop();

    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    ChildProcess(pid_t pid, int out_fd);
    void release();

    pid_t m_pid { -1 };
    int m_out_fd { -1 };
    std::string m_buffered;
    std::optional<int> m_exit_code;
};

} // namespace zorva_test
