#include <os/process.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace os {

namespace {

// The display text of an operating-system error, in the form users of the program already know
// from its other builds: "No such file or directory (os error 2)".
std::string error_text(int error)
{
    std::array<char, 256> buffer {};
    const char* text = ::strerror_r(error, buffer.data(), buffer.size());
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

// A descriptor that is closed when it goes out of scope.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~OwnedFd() { reset(); }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    OwnedFd read_end;
    OwnedFd write_end;
};

// Pipes are close-on-exec from birth, so a child started by another thread at the same moment
// never inherits them and never holds a capture open past our child's end.
std::expected<Pipe, std::string> make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(error_text(errno));
    return Pipe { OwnedFd(ends[0]), OwnedFd(ends[1]) };
}

// The spawn attributes and file actions of one child, released whatever way the start ends.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&m_actions);
        ::posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }
    posix_spawnattr_t* attributes() { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

// The child starts with no blocked signals and the default SIGPIPE action, whatever the libraries
// of this process changed for themselves; otherwise a tool writing to a closed pipe never ends.
int reset_signals(posix_spawnattr_t* attributes)
{
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = ::posix_spawnattr_setsigmask(attributes, &empty); error != 0)
        return error;
    if (int error = ::posix_spawnattr_setsigdefault(attributes, &defaults); error != 0)
        return error;
    return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Points one standard stream of the child at the null device, at a pipe, or leaves it inherited.
int arrange_stream(posix_spawn_file_actions_t* actions, int target, Stdio stdio, const Pipe* capture)
{
    if (stdio == Stdio::Inherit)
        return 0;
    if (capture != nullptr)
        return ::posix_spawn_file_actions_adddup2(actions, capture->write_end.get(), target);
    int mode = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", mode, 0);
}

struct Captures {
    std::optional<Pipe> output;
    std::optional<Pipe> error;
};

std::expected<Captures, std::string> make_captures(const ProcessSpec& spec, bool captures_allowed)
{
    Captures captures;
    if (captures_allowed && spec.output == Stdio::Capture) {
        auto pipe = make_pipe();
        if (!pipe)
            return std::unexpected(pipe.error());
        captures.output = std::move(*pipe);
    }
    if (captures_allowed && spec.error == Stdio::Capture) {
        auto pipe = make_pipe();
        if (!pipe)
            return std::unexpected(pipe.error());
        captures.error = std::move(*pipe);
    }
    return captures;
}

const Pipe* pipe_or_null(const std::optional<Pipe>& pipe) { return pipe ? &*pipe : nullptr; }

// Starts the child; the program is looked up on PATH when it has no "/". glibc reports a failed
// exec through posix_spawnp's result, so a missing program is an error here, not an exit code.
std::expected<pid_t, std::string> start(const ProcessSpec& spec, const Captures& captures)
{
    SpawnSetup setup;
    // Capture makes no sense for the input; it counts as the null device.
    Stdio input = spec.input == Stdio::Inherit ? Stdio::Inherit : Stdio::Null;
    Stdio output = spec.output == Stdio::Capture && !captures.output ? Stdio::Null : spec.output;
    Stdio error = spec.error == Stdio::Capture && !captures.error ? Stdio::Null : spec.error;
    int status = reset_signals(setup.attributes());
    if (status == 0)
        status = arrange_stream(setup.actions(), STDIN_FILENO, input, nullptr);
    if (status == 0)
        status = arrange_stream(setup.actions(), STDOUT_FILENO, output, pipe_or_null(captures.output));
    if (status == 0)
        status = arrange_stream(setup.actions(), STDERR_FILENO, error, pipe_or_null(captures.error));
    // Descriptors other code opened without close-on-exec must not leak into the child either.
    if (status == 0)
        status = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
    if (status != 0)
        return std::unexpected(error_text(status));

    std::vector<char*> argv;
    argv.reserve(spec.arguments.size() + 2);
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (auto const& argument : spec.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    status = ::posix_spawnp(&pid, spec.program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (status != 0)
        return std::unexpected(error_text(status));
    return pid;
}

int wait_for_exit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes together until each reaches its end, so a child that fills one pipe while we
// would be blocked on the other can never deadlock us.
void drain(OwnedFd* output_fd, std::string& output, OwnedFd* error_fd, std::string& error)
{
    std::array<char, 65536> buffer;
    while ((output_fd && output_fd->is_open()) || (error_fd && error_fd->is_open())) {
        std::array<pollfd, 2> watched {};
        std::array<std::pair<OwnedFd*, std::string*>, 2> targets {};
        nfds_t count = 0;
        for (auto [fd, text] : { std::pair { output_fd, &output }, std::pair { error_fd, &error } }) {
            if (fd && fd->is_open()) {
                watched[count] = pollfd { fd->get(), POLLIN, 0 };
                targets[count++] = { fd, text };
            }
        }
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (watched[index].revents == 0)
                continue;
            ssize_t length = ::read(watched[index].fd, buffer.data(), buffer.size());
            if (length > 0)
                targets[index].second->append(buffer.data(), static_cast<std::size_t>(length));
            else if (length == 0 || errno != EINTR)
                targets[index].first->reset();
        }
    }
}

}

std::expected<Finished, std::string> run_and_wait(const ProcessSpec& spec)
{
    auto captures = make_captures(spec, true);
    if (!captures)
        return std::unexpected(captures.error());
    auto pid = start(spec, *captures);
    if (!pid)
        return std::unexpected(pid.error());

    // Our copies of the write ends must go, or the reads below would never see the end.
    if (captures->output)
        captures->output->write_end.reset();
    if (captures->error)
        captures->error->write_end.reset();

    Finished finished;
    drain(captures->output ? &captures->output->read_end : nullptr, finished.output,
          captures->error ? &captures->error->read_end : nullptr, finished.error);
    finished.exit_code = wait_for_exit(*pid);
    return finished;
}

std::expected<void, std::string> spawn_detached(const ProcessSpec& spec)
{
    auto pid = start(spec, Captures {});
    if (!pid)
        return std::unexpected(pid.error());
    // A small thread waits for the child so that it leaves no zombie behind. Should no thread be
    // available, the child still runs; it is then only reaped when this process ends.
    try {
        std::thread([child = *pid] { wait_for_exit(child); }).detach();
    } catch (const std::system_error&) {
    }
    return {};
}

std::expected<std::filesystem::path, std::string> current_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(error_text(error.value()));
    return path;
}

}
