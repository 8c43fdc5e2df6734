#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"

// Runs the local test platform (tests/platform/server.py) as a child process for a test and
// talks to its control API: scripted answers, the request log and the pages' reports.
namespace zorva_test {

struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// A self-signed certificate for 127.0.0.1, 127.0.0.2 and localhost, made once per process
// in a temporary folder that is removed when the process ends.
[[nodiscard]] const TestCertificate& test_certificate();

struct ScriptedAnswer {
    std::string path;
    int status { 200 };
    std::string body {};
    std::map<std::string, std::string> headers {};
    int delay_head_ms { 0 };
    int stall_body_ms { 0 };
    int times { 1 }; // -1: answers every request to the path
    int repeat { 1 }; // the body is sent this many times over (a large answer from a small script)
};

class PlatformServer {
public:
    struct Options {
        std::optional<std::filesystem::path> pages_dir;
        std::vector<std::string> hosts { "127.0.0.1" };
        std::uint16_t port { 0 };
        std::optional<TestCertificate> certificate; // test_certificate() when none
    };

    PlatformServer() = default;
    PlatformServer(const PlatformServer&) = delete;
    PlatformServer& operator=(const PlatformServer&) = delete;
    ~PlatformServer();

    // Starts the server and waits for it to listen; answers the port.
    [[nodiscard]] std::expected<std::uint16_t, std::string> start(Options options);
    [[nodiscard]] std::expected<std::uint16_t, std::string> start() { return start(Options {}); }
    void stop();

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] const std::filesystem::path& ca_file() const { return m_certificate.cert; }
    // "https://HOST:PORT"
    [[nodiscard]] std::string origin(std::string_view host = "127.0.0.1") const;

    [[nodiscard]] bool respond(const ScriptedAnswer& answer);
    [[nodiscard]] bool reset();
    // Every request to a non-control path, oldest first; an empty array on failure.
    [[nodiscard]] nlohmann::json log();
    [[nodiscard]] nlohmann::json reports();
    // The logged requests to one path.
    [[nodiscard]] std::vector<nlohmann::json> requests_to(std::string_view path);

private:
    [[nodiscard]] std::optional<std::string> control(std::string_view method, std::string_view path, const std::string& body);

    std::optional<ChildProcess> m_process;
    std::uint16_t m_port { 0 };
    TestCertificate m_certificate;
};

// A header of a logged request, looked up without regard to case.
[[nodiscard]] std::optional<std::string> logged_header(const nlohmann::json& request, std::string_view name);


// One local platform for a whole test suite; each test starts from an empty script and log.
class PlatformSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<PlatformServer>();
        auto started = s_server->start();
        ASSERT_TRUE(started.has_value()) << started.error();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_server);
        ASSERT_TRUE(s_server->reset());
    }

    static PlatformServer& server() { return *s_server; }

    static inline std::unique_ptr<PlatformServer> s_server;
};

} // namespace zorva_test
