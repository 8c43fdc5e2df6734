#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorva_test {

namespace {

using Clock = std::chrono::steady_clock;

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

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A pipe whose ends close on exec; the child gets its end through the spawn's file actions.
struct Pipe {
    int read { -1 };
    int write { -1 };

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        close_fd(read);
        close_fd(write);
    }
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnActions()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // A group of its own, so that the child and whatever it starts can be ended together.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

// Our ends of the child's standard streams; -1 where the stream is not a pipe.
struct Spawned {
    pid_t pid { -1 };
    int in { -1 };
    int out { -1 };
    int err { -1 };
};

bool route_output(SpawnActions& spawn, int target, const Output& output, Pipe& pipe)
{
    switch (output.to) {
    case Output::To::Pipe:
        if (!pipe.open())
            return false;
        posix_spawn_file_actions_adddup2(&spawn.actions, pipe.write, target);
        return true;
    case Output::To::File:
        posix_spawn_file_actions_addopen(&spawn.actions, target, output.path.c_str(), O_WRONLY, 0);
        return true;
    case Output::To::Parent:
        return true;
    }
    return false;
}

std::expected<Spawned, std::string> spawn(const std::vector<std::string>& arguments, const ChildOptions& options, bool with_input)
{
    if (arguments.empty())
        return std::unexpected(std::string { "no program to run" });
    SpawnActions spawn;
    Pipe in;
    Pipe out;
    Pipe err;
    if (with_input) {
        if (!in.open())
            return std::unexpected(std::string { std::strerror(errno) });
        posix_spawn_file_actions_adddup2(&spawn.actions, in.read, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (!route_output(spawn, STDOUT_FILENO, options.out, out) || !route_output(spawn, STDERR_FILENO, options.err, err))
        return std::unexpected(std::string { std::strerror(errno) });

    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment_texts = changed_environment(options.environment);
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);
    Spawned spawned;
    int failed = ::posix_spawnp(&spawned.pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data());
    if (failed != 0)
        return std::unexpected(std::string { std::strerror(failed) });
    std::swap(spawned.in, in.write);
    std::swap(spawned.out, out.read);
    std::swap(spawned.err, err.read);
    return spawned;
}

int exit_code_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGPIPE stays blocked on this thread while it writes to a child that may have stopped reading;
// a write then fails with EPIPE instead of ending the test program.
class BlockedSigpipe {
public:
    BlockedSigpipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    BlockedSigpipe(const BlockedSigpipe&) = delete;
    BlockedSigpipe& operator=(const BlockedSigpipe&) = delete;
    ~BlockedSigpipe()
    {
        // A signal our own writes raised is taken here, so it never reaches the program.
        if (!m_was_pending) {
            timespec no_wait {};
            while (sigtimedwait(&m_pipe, nullptr, &no_wait) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_was_pending { false };
};

// Feeds the input and reads both output pipes until every pipe is closed or the deadline has
// passed, so a child that fills one pipe while we wait on another cannot block. False when the
// deadline passed first.
bool exchange(Spawned& child, std::string_view input, Clock::time_point deadline, ChildResult& result)
{
    BlockedSigpipe blocked;
    if (child.in >= 0)
        ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
    if (child.in >= 0 && input.empty())
        close_fd(child.in);
    for (;;) {
        pollfd descriptors[3] = { { child.in, POLLOUT, 0 }, { child.out, POLLIN, 0 }, { child.err, POLLIN, 0 } };
        if (child.in < 0 && child.out < 0 && child.err < 0)
            return true;
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return false;
        int ready = ::poll(descriptors, 3, static_cast<int>(std::min<long long>(remaining.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            return true;
        if (ready <= 0)
            continue;
        if (descriptors[0].revents != 0) {
            ssize_t wrote = ::write(child.in, input.data(), input.size());
            if (wrote > 0)
                input.remove_prefix(static_cast<std::size_t>(wrote));
            if (input.empty() || (wrote < 0 && errno != EAGAIN && errno != EINTR))
                close_fd(child.in);
        }
        std::string* targets[2] = { &result.out, &result.err };
        int* fds[2] = { &child.out, &child.err };
        for (int i = 0; i < 2; ++i) {
            if (descriptors[i + 1].revents == 0)
                continue;
            char buffer[65536];
            ssize_t count = ::read(*fds[i], buffer, sizeof buffer);
            if (count > 0)
                targets[i]->append(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || errno != EINTR)
                close_fd(*fds[i]);
        }
    }
}

// Reaps the child, ending its group first when it outlives the deadline. The status, or none
// when it had to be ended.
std::optional<int> reap(pid_t pid, Clock::time_point deadline)
{
    auto pause = 100us;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, 10ms);
    }
}

} // namespace

ChildResult run_child(const std::vector<std::string>& arguments, const ChildOptions& options)
{
    ChildResult result;
    auto start = Clock::now();
    auto deadline = start + options.timeout;
    auto spawned = spawn(arguments, options, options.input.has_value());
    if (!spawned) {
        result.err = spawned.error();
        return result;
    }
    bool finished = exchange(*spawned, options.input.value_or(""), deadline, result);
    if (!finished)
        ::kill(-spawned->pid, SIGKILL);
    close_fd(spawned->in);
    close_fd(spawned->out);
    close_fd(spawned->err);
    auto status = reap(spawned->pid, deadline);
    result.took = Clock::now() - start;
    result.timed_out = !finished || !status;
    result.exit_code = finished && status ? exit_code_of(*status) : -1;
    return result;
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& arguments, const ChildOptions& options)
{
    auto spawned = spawn(arguments, options, false);
    if (!spawned)
        return std::unexpected("cannot start " + (arguments.empty() ? std::string {} : arguments[0]) + ": " + spawned.error());
    return ChildProcess { spawned->pid, spawned->out };
}

ChildProcess::ChildProcess(pid_t pid, int out_fd)
    : m_pid(pid)
    , m_out_fd(out_fd)
{
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_out_fd(std::exchange(other.m_out_fd, -1))
    , m_buffered(std::move(other.m_buffered))
    , m_exit_code(std::exchange(other.m_exit_code, std::nullopt))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_out_fd = std::exchange(other.m_out_fd, -1);
        m_buffered = std::move(other.m_buffered);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    release();
}

void ChildProcess::release()
{
    if (m_pid > 0)
        stop();
    close_fd(m_out_fd);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto end = m_buffered.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffered.substr(0, end);
            m_buffered.erase(0, end + 1);
            return line;
        }
        if (m_out_fd < 0)
            return std::nullopt;
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return std::nullopt;
        pollfd descriptor { m_out_fd, POLLIN, 0 };
        int ready = ::poll(&descriptor, 1, static_cast<int>(remaining.count()));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t count = ::read(m_out_fd, buffer, sizeof buffer);
        if (count > 0)
            m_buffered.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            close_fd(m_out_fd);
    }
}

int ChildProcess::wait()
{
    if (!m_exit_code && m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_exit_code = exit_code_of(status);
    }
    return m_exit_code.value_or(-1);
}

int ChildProcess::stop(int signal_number)
{
    if (!m_exit_code && m_pid > 0) {
        ::kill(-m_pid, signal_number);
        // A child that ignores the request is ended for certain after a while.
        auto status = reap(m_pid, Clock::now() + 10s);
        m_exit_code = status ? exit_code_of(*status) : -1;
    }
    return m_exit_code.value_or(-1);
}

int ChildProcess::stop()
{
    return stop(SIGTERM);
}

} // namespace zorva_test
