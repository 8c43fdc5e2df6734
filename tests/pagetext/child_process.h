#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pagetext_test {

struct ChildOutput {
    bool exited_normally = false;
    int exit_status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs a program with `input` on its standard input and collects both output streams.
ChildOutput run_child(std::vector<std::string> const& argv, std::string_view input);

// Runs a node program given as source text; `input` arrives on its standard input.
ChildOutput run_node(std::string_view program, std::string_view input);

} // namespace pagetext_test
