#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program as a child process for a test, with changes to the environment, and collects
// what it wrote. Arguments go straight to the program, never through a shell.
namespace zorva_test {

struct ChildResult {
    int exit_code { -1 }; // -1 when the child ended by a signal or could not be started
    std::string out {};
    std::string err {};
    std::chrono::steady_clock::duration took {};
};

// Files the child's output streams are opened on in place of the pipes (such as /dev/full); a
// stream sent to a file is not collected.
struct ChildOutputFiles {
    std::optional<std::string> out {};
    std::optional<std::string> err {};
};

// `environment` changes the test's own environment: a value sets a variable, none removes it.
[[nodiscard]] ChildResult run_child(const std::vector<std::string>& arguments,
    const std::map<std::string, std::optional<std::string>>& environment = {}, const ChildOutputFiles& files = {});

} // namespace zorva_test
