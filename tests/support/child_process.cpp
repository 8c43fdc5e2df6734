#include "child_process.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorva_test {

namespace {

std::vector<std::string> changed_environment(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name))
            entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : changes) {
        if (value)
            entries.push_back(name + "=" + *value);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Reads both pipes until both are closed, so a child that fills one cannot block.
void drain(int out_fd, int err_fd, ChildResult& result)
{
    pollfd descriptors[2] = { { out_fd, POLLIN, 0 }, { err_fd, POLLIN, 0 } };
    std::string* targets[2] = { &result.out, &result.err };
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (descriptors[i].fd < 0 || descriptors[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t count = ::read(descriptors[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(count));
                continue;
            }
            ::close(descriptors[i].fd);
            descriptors[i].fd = -1;
            --open_count;
        }
    }
}

} // namespace

ChildResult run_child(const std::vector<std::string>& arguments, const std::map<std::string, std::optional<std::string>>& environment,
    const ChildOutputFiles& files)
{
    ChildResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A stream sent to a file leaves its pipe unused; the pipe's end closes with the spawn.
    if (files.out)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, files.out->c_str(), O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (files.err)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, files.err->c_str(), O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment_texts = changed_environment(environment);
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = std::strerror(spawned);
        return result;
    }

    drain(out_pipe[0], err_pipe[0], result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.took = std::chrono::steady_clock::now() - start;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace zorva_test
