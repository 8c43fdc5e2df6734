#include "platform_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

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
        auto made = run_child({ std::string { ZORVA_TEST_PLATFORM_DIR } + "/make_cert.sh", m_folder.string() },
            { .out = to_parent, .err = to_parent });
        if (made.exit_code == 0)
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

// The port of the server's "listening PORT" line.
std::optional<std::uint16_t> listening_port(std::string_view line)
{
    constexpr std::string_view prefix = "listening ";
    if (!line.starts_with(prefix))
        return std::nullopt;
    int port = std::atoi(std::string { line.substr(prefix.size()) }.c_str());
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

    // The platform says why it could not start on its standard error, which the test shows.
    auto started = ChildProcess::start(arguments, { .err = to_parent });
    if (!started)
        return std::unexpected(started.error());
    m_process = std::move(*started);
    auto line = m_process->read_line(std::chrono::seconds { 15 });
    auto port = line ? listening_port(*line) : std::nullopt;
    if (!port) {
        stop();
        return std::unexpected(std::string { "the test platform did not start listening" });
    }
    m_port = *port;
    return m_port;
}

void PlatformServer::stop()
{
    m_process.reset();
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
