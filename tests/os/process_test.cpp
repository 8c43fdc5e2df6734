/*
 * Runs real child processes to check starting, waiting, output capture and detaching, and asks for
 * the path of the running test program. Tables cover exit codes, streams and start failures, and
 * the single tests cover what depends on timing, volume or process state. Most children are
 * one-line shell scripts built by shell(), so the tests need the usual shell tools on the PATH and
 * a mounted /proc.
 */
#include <gtest/gtest.h>

#include <os/process.h>

#include "temporary_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using os::ProcessSpec;
using os::Stdio;

// A shell line run with `sh -c`, so each case can say in one line what the child does.
ProcessSpec shell(std::string line, Stdio output = Stdio::Capture, Stdio error = Stdio::Capture,
                  std::vector<std::string> extra = {})
{
    // With `sh -c` the argument after the script becomes $0. The extra "sh" fills that place so
    // that extra[0] arrives as $1. Without it the first extra argument would be missing from the
    // script's parameters.
    std::vector<std::string> arguments { "-c", std::move(line), "sh" };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return ProcessSpec { "sh", std::move(arguments), Stdio::Null, output, error };
}

// An exit code of -1 is the expected value for a child that was ended by a signal.
struct RunCase {
    std::string name;
    ProcessSpec spec;
    int exit_code;
    std::string output;
    std::string error;
};

void PrintTo(const RunCase& test, std::ostream* out) { *out << test.name; }

class RunAndWait : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunAndWait, ReportsExitCodeAndStreams)
{
    auto const& test = GetParam();
    auto finished = os::run_and_wait(test.spec);
    // Fatal because the lines below read through the result, which holds a value only when the
    // child was started.
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(finished->exit_code, test.exit_code);
    EXPECT_EQ(finished->output, test.output);
    EXPECT_EQ(finished->error, test.error);
}

// `$$` is the shell's own process id, so that case kills the child itself. `for a` without a list
// walks the positional parameters, and the brackets keep empty and spaced arguments visible: six
// arguments must give six bracketed pieces, with $HOME and * not expanded. `cat` with null input
// sees the end of its input at once and exits with 0.
INSTANTIATE_TEST_SUITE_P(
    Children, RunAndWait,
    ::testing::ValuesIn(std::vector<RunCase> {
        { "exit_code", shell("exit 3"), 3, "", "" },
        { "killed_by_signal", shell("kill -KILL $$"), -1, "", "" },
        { "both_streams", shell("printf out; printf err >&2"), 0, "out", "err" },
        { "arguments_verbatim_no_shell",
          shell("for a; do printf '[%s]' \"$a\"; done", Stdio::Capture, Stdio::Capture,
                { "a b", "$HOME", "", "*", "-n", "'\"" }),
          0, "[a b][$HOME][][*][-n]['\"]", "" },
        { "null_streams_discard", shell("echo out; echo err >&2", Stdio::Null, Stdio::Null), 0, "", "" },
        { "null_input_reads_end", ProcessSpec { "cat", {}, Stdio::Null, Stdio::Capture, Stdio::Null }, 0, "", "" },
        { "program_found_on_path", ProcessSpec { "printf", { "%s", "x" }, Stdio::Null, Stdio::Capture }, 0, "x", "" },
    }),
    [](auto const& info) { return info.param.name; });

// A child that fills the error pipe before it writes a byte of output must not block on us.
TEST(RunAndWaitStreams, LargeOutputOnBothPipesDoesNotDeadlock)
{
    // 3000000 bytes are far more than a pipe holds, so a parent that read standard output to its
    // end first would wait forever on a child stuck writing errors. The final "end" with its
    // newline adds 4 bytes, hence 3000004 below.
    auto finished = os::run_and_wait(shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo end >&2"));
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(finished->exit_code, 0);
    EXPECT_EQ(finished->output.size(), 2000000u);
    EXPECT_EQ(finished->error.size(), 3000004u);
    EXPECT_TRUE(finished->error.ends_with("end\n"));
}

TEST(RunAndWaitStreams, DescriptorsOfThisProcessAreNotInherited)
{
    int plain = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(plain, 0);
    // The shell looks up the number in its own /proc/self/fd. The descriptor stays open here until
    // the child has finished, so "closed" can only mean that it was not passed on.
    auto finished = os::run_and_wait(shell("test -e /proc/self/fd/" + std::to_string(plain) + " && echo open || echo closed"));
    ::close(plain);
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(finished->output, "closed\n");
}

TEST(RunAndWaitStreams, ConcurrentCallsKeepTheirOwnOutput)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the totals are read after the joins, so no lock
    // is needed.
    std::vector<int> mismatches(8, 0);
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([index, &mismatches] {
            for (int round = 0; round < 20; ++round) {
                // The text is different for each thread and round, such as "3-17", so output that
                // strayed from another call cannot match.
                auto expected = std::to_string(index) + "-" + std::to_string(round);
                auto finished = os::run_and_wait(ProcessSpec { "printf", { "%s", expected }, Stdio::Null, Stdio::Capture });
                if (!finished || finished->output != expected)
                    ++mismatches[index];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(mismatches[index], 0) << "thread " << index;
}

using TempDir = zorva_test::TemporaryFolder;

struct StartFailureCase {
    std::string name;
    std::string program; // relative to a fresh folder when it starts with "./"
    // Creates the program as an ordinary file without execute permission: it is found, but
    // starting it is refused.
    bool make_plain_file;
    std::string text;
};

void PrintTo(const StartFailureCase& test, std::ostream* out) { *out << test.name; }

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, IsADisplayTextForBothKindsOfStart)
{
    auto const& test = GetParam();
    TempDir folder;
    std::string program = test.program;
    // Turns "./missing" into a path inside the fresh folder. Other names are passed on as they
    // are, to be searched for on the PATH.
    if (program.starts_with("./"))
        program = (folder.path() / program.substr(2)).string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the first start is tried.
    if (test.make_plain_file)
        std::ofstream(program) << "#!/bin/sh\n";
    ProcessSpec spec { program, {}, Stdio::Null, Stdio::Null, Stdio::Null };

    auto waited = os::run_and_wait(spec);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error(), test.text);
    // Although a detached start does not wait for the child to end, it must still report that the
    // program could not be run, with the same text.
    auto detached = os::spawn_detached(spec);
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error(), test.text);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartFailure,
    ::testing::ValuesIn(std::vector<StartFailureCase> {
        { "not_on_path", "zorva-no-such-program", false, "No such file or directory (os error 2)" },
        { "missing_path", "./missing", false, "No such file or directory (os error 2)" },
        { "not_executable", "./plain", true, "Permission denied (os error 13)" },
    }),
    [](auto const& info) { return info.param.name; });

// Whether this process has a child that ended and was not reaped, without reaping it ourselves.
bool has_zombie_child()
{
    siginfo_t info {};
    // WNOWAIT leaves the child to be reaped by its owner. With WNOHANG the call also succeeds when
    // children exist but none has ended, and si_pid then stays 0.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false; // no children at all
    return info.si_pid != 0;
}

TEST(SpawnDetached, ReturnsBeforeTheChildEndsAndLeavesNoZombie)
{
    TempDir folder;
    auto fifo = folder.path() / "go";
    auto done = folder.path() / "done";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The child blocks until we write to the fifo, so returning at all proves nothing waited for it.
    auto started = os::spawn_detached(shell("read x < \"$1\"; : > \"$2\"", Stdio::Null, Stdio::Null, { fifo.string(), done.string() }));
    ASSERT_TRUE(started.has_value()) << started.error();
    // Opening a fifo for writing waits until a reader has it open, so this works whether or not
    // the child has reached its read yet.
    std::ofstream(fifo) << "go\n";

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The child creates the file just before it exits, so both conditions are polled: for a moment
    // the file may exist while the ended child is not yet reaped. The deadline turns a hang into a
    // failure below.
    while ((!std::filesystem::exists(done) || has_zombie_child()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_FALSE(has_zombie_child());
}

TEST(CurrentExecutable, IsThisTestProgram)
{
    auto path = os::current_executable();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    // The name of the built test binary. Renaming the build target means changing it here too.
    EXPECT_EQ(path->filename(), "test_os");
    // Compares file identity rather than path text, so a different spelling of the same file still
    // passes.
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

}
