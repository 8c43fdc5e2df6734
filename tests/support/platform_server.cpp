#include "platform_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorva_test {

namespace {

namespace fs = std::filesystem;

class CertificateFolder {
public:
    CertificateFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "zorva-test-cert.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_folder = pattern;
        std::string command = std::string { "'" } + ZORVA_TEST_PLATFORM_DIR + "/make_cert.sh' '" + m_folder.string() + "'";
        if (std::system(command.c_str()) == 0)
            m_certificate = { m_folder / "cert.pem", m_folder / "key.pem" };
    }

    ~CertificateFolder()
    {
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
    }

    const TestCertificate& certificate() const { return m_certificate; }

private:
    fs::path m_folder;
    TestCertificate m_certificate;
};

size_t append_to_string(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Reads the child's "listening PORT" line, waiting at most `limit`.
std::optional<std::uint16_t> read_listening_line(int fd, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return std::nullopt;
        pollfd descriptor { fd, POLLIN, 0 };
        if (::poll(&descriptor, 1, static_cast<int>(remaining.count())) <= 0)
            continue;
        char buffer[128];
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    constexpr std::string_view prefix = "listening ";
    if (!line.starts_with(prefix))
        return std::nullopt;
    int port = std::atoi(line.c_str() + prefix.size());
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

} // namespace

const TestCertificate& test_certificate()
{
    static CertificateFolder folder;
    return folder.certificate();
}

PlatformServer::~PlatformServer()
{
    stop();
}

std::expected<std::uint16_t, std::string> PlatformServer::start(Options options)
{
    stop();
    m_certificate = options.certificate ? *options.certificate : test_certificate();
    if (m_certificate.cert.empty())
        return std::unexpected(std::string { "the test certificate could not be made (openssl)" });

    std::vector<std::string> arguments { ZORVA_TEST_PYTHON, std::string { ZORVA_TEST_PLATFORM_DIR } + "/server.py",
        "--cert", m_certificate.cert.string(), "--key", m_certificate.key.string(), "--port", std::to_string(options.port) };
    for (const auto& host : options.hosts) {
        arguments.push_back("--host");
        arguments.push_back(host);
    }
    if (options.pages_dir) {
        arguments.push_back("--pages");
        arguments.push_back(options.pages_dir->string());
    }

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::unexpected(std::string { "pipe failed" });
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::unexpected(std::string { "fork failed" });
    }
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    m_pid = pid;
    auto port = read_listening_line(pipe_fds[0], std::chrono::seconds { 15 });
    ::close(pipe_fds[0]);
    if (!port) {
        stop();
        return std::unexpected(std::string { "the test platform did not start listening" });
    }
    m_port = *port;
    return m_port;
}

void PlatformServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_port = 0;
}

std::string PlatformServer::origin(std::string_view host) const
{
    return "https://" + std::string { host } + ":" + std::to_string(m_port);
}

std::optional<std::string> PlatformServer::control(std::string_view method, std::string_view path, const std::string& body)
{
    static std::once_flag curl_initialised;
    std::call_once(curl_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy { curl_easy_init(), curl_easy_cleanup };
    if (!easy)
        return std::nullopt;
    std::string url = origin() + std::string { path };
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, m_certificate.cert.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    if (method == "POST") {
        curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode result = curl_easy_perform(easy.get());
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (result != CURLE_OK || status != 200)
        return std::nullopt;
    return answer;
}

bool PlatformServer::respond(const ScriptedAnswer& answer)
{
    nlohmann::json request {
        { "path", answer.path },
        { "status", answer.status },
        { "body", answer.body },
        { "headers", answer.headers },
        { "delay_head_ms", answer.delay_head_ms },
        { "stall_body_ms", answer.stall_body_ms },
        { "times", answer.times },
        { "repeat", answer.repeat },
    };
    return control("POST", "/__control/respond", request.dump()).has_value();
}

bool PlatformServer::reset()
{
    return control("POST", "/__control/reset", "{}").has_value();
}

nlohmann::json PlatformServer::log()
{
    auto text = control("GET", "/__control/log", {});
    nlohmann::json parsed = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json::array();
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

nlohmann::json PlatformServer::reports()
{
    auto text = control("GET", "/__control/reports", {});
    nlohmann::json parsed = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json::array();
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

std::vector<nlohmann::json> PlatformServer::requests_to(std::string_view path)
{
    std::vector<nlohmann::json> matching;
    for (const auto& request : log()) {
        if (request.value("path", "") == path)
            matching.push_back(request);
    }
    return matching;
}

std::optional<std::string> logged_header(const nlohmann::json& request, std::string_view name)
{
    auto headers = request.find("headers");
    if (headers == request.end() || !headers->is_object())
        return std::nullopt;
    auto same = [&](const std::string& key) {
        return std::equal(key.begin(), key.end(), name.begin(), name.end(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    };
    for (auto& [key, value] : headers->items()) {
        if (same(key) && value.is_string())
            return value.get<std::string>();
    }
    return std::nullopt;
}

} // namespace zorva_test
