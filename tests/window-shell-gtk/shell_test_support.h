#pragma once

// Helpers for the tests that open real windows: the real backend loaded the way the program loads
// it, a backend decorator that records what reached the shell, a loopback HTTP server, and small
// application contexts built by hand.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <web_url/url_pattern.h>
#include <window_shell/backend.h>
#include <window_shell/window_shell.h>

#include "child_process.h"
#include "test_app_context.h"

namespace shell_test {

using namespace window_shell;

// The library the program loads in window mode, through its one exported entry point.
inline std::unique_ptr<Backend> load_gtk_backend()
{
    void* library = dlopen(ZORVA_GTK_BACKEND_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    using Create = Backend* (*)();
    auto create = reinterpret_cast<Create>(dlsym(library, "zorva_window_shell_create_gtk_backend"));
    return std::unique_ptr<Backend>(create ? create() : nullptr);
}

struct SeenCall {
    std::string window_label;
    std::string document_origin;
    std::string payload;
};

// Passes everything through to the real backend and notes each bridge message on its way to the
// shell, so a test can see the calling document's origin the backend established.
class RecordingBackend final : public Backend, private BackendHost {
public:
    explicit RecordingBackend(std::unique_ptr<Backend> inner) : m_inner(std::move(inner)) {}

    // Runs on the main thread for each message, before the shell sees it: refused calls included.
    std::function<void(const SeenCall&)> on_message;

    std::vector<SeenCall> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<WindowEvent> events(std::string_view label) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_events.find(std::string(label));
        return found == m_events.end() ? std::vector<WindowEvent> {} : found->second;
    }

    Result<> start(BackendHost& host, const AppContext& context) override
    {
        m_host = &host;
        return m_inner->start(*this, context);
    }
    int run() override { return m_inner->run(); }
    bool post(std::move_only_function<void()> task) override { return m_inner->post(std::move(task)); }
    bool is_main_thread() const override { return m_inner->is_main_thread(); }
    void quit(int code) override { m_inner->quit(code); }
    Result<> create_window(const WindowSpec& spec) override { return m_inner->create_window(spec); }
    Result<> window_op(std::string_view label, WindowOp op) override { return m_inner->window_op(label, op); }
    Result<> set_inner_size(std::string_view label, LogicalSize size) override
    {
        return m_inner->set_inner_size(label, size);
    }
    Result<std::string> url(std::string_view label) override { return m_inner->url(label); }
    Result<> navigate(std::string_view label, std::string_view url) override { return m_inner->navigate(label, url); }
    Result<> clear_browsing_data(std::string_view label) override { return m_inner->clear_browsing_data(label); }
    Result<WebView*> webview(std::string_view label) override { return m_inner->webview(label); }
    Result<> evaluate_script(std::string_view label, std::string script) override
    {
        return m_inner->evaluate_script(label, std::move(script));
    }

private:
    void backend_ready() override { m_host->backend_ready(); }
    void bridge_message(BridgeMessage message) override
    {
        SeenCall seen { message.window_label, message.document_origin, message.payload };
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(seen);
        }
        if (on_message)
            on_message(seen);
        m_host->bridge_message(std::move(message));
    }
    void window_event(std::string_view label, const WindowEvent& event) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_events[std::string(label)].push_back(event);
        }
        m_host->window_event(label, event);
    }

    std::unique_ptr<Backend> m_inner;
    BackendHost* m_host = nullptr;
    mutable std::mutex m_mutex;
    std::vector<SeenCall> m_seen;
    std::map<std::string, std::vector<WindowEvent>> m_events;
};

inline std::vector<LabelPattern> any_window()
{
    std::vector<LabelPattern> patterns;
    patterns.push_back(*LabelPattern::compile("*"));
    return patterns;
}

inline AccessEntry local_pages()
{
    AccessEntry entry;
    entry.context = AccessContext::Local;
    entry.windows = any_window();
    return entry;
}

inline AccessEntry remote_pages(std::string pattern)
{
    AccessEntry entry;
    entry.context = AccessContext::Remote;
    auto init = web_url::parse_constructor_string(pattern);
    if (init) {
        auto compiled = web_url::UrlPattern::create(*init);
        if (compiled)
            entry.url_pattern.emplace(std::move(*compiled));
    }
    entry.url_pattern_source = std::move(pattern);
    entry.windows = any_window();
    return entry;
}

// A context with the shell's page script, the given local pages and command access.
inline AppContext make_context(std::map<std::string, std::string> pages, ResolvedAccess access)
{
    return zorva_test::app_context(
        { .identifier = "ir.zorva.test.windowshell", .access = std::move(access), .local_pages = std::move(pages) });
}

// Ends the loop with `code` when the test has not ended it by then, so a broken page fails the
// test instead of hanging it.
class Deadline {
public:
    Deadline(App app, std::chrono::seconds limit, int code = 124)
        : m_thread([this, app, limit, code] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; }))
                app.exit(code);
        })
    {
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// A TCP socket bound to a free port of 127.0.0.1, whose number goes to `port`.
inline int bind_loopback(std::uint16_t& port)
{
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return descriptor;
}

// A plain HTTP server on 127.0.0.1 with a fixed set of pages; each connection is answered once
// and closed.
class LoopbackServer {
public:
    struct Page {
        std::string body;
        std::string extra_headers; // each line ending in "\r\n"
        std::chrono::milliseconds delay {}; // before the answer is sent
    };

    explicit LoopbackServer(std::map<std::string, Page> pages) : m_pages(std::move(pages))
    {
        m_listener = bind_loopback(m_port);
        ::listen(m_listener, 16);
        m_acceptor = std::thread([this] { accept_all(); });
    }
    ~LoopbackServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
        for (auto& connection : m_connections)
            connection.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const
    {
        return "http://" + std::string(host) + ":" + std::to_string(m_port) + std::string(path);
    }

private:
    void accept_all()
    {
        for (;;) {
            int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            m_connections.emplace_back([this, connection] { answer(connection); });
        }
    }

    void answer(int connection)
    {
        timeval timeout { 5, 0 };
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        auto const path_start = request.find(' ');
        auto const path_end = request.find(' ', path_start + 1);
        std::string path = path_start == std::string::npos ? "" : request.substr(path_start + 1, path_end - path_start - 1);
        path = path.substr(0, path.find('?'));
        auto found = m_pages.find(path);
        if (found != m_pages.end())
            std::this_thread::sleep_for(found->second.delay);
        std::string const status = found == m_pages.end() ? "404 Not Found" : "200 OK";
        std::string const body = found == m_pages.end() ? "not found" : found->second.body;
        std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n"
            + (found == m_pages.end() ? "" : found->second.extra_headers) + "\r\n" + body;
        std::size_t sent = 0;
        while (sent < response.size()) {
            auto wrote = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
        ::close(connection);
    }

    std::map<std::string, Page> m_pages;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
};

// An HTTPS server on 127.0.0.1 (openssl s_server) with a fresh self-signed certificate, which no
// one trusts, for the given subject alternative name ("DNS:localhost", "IP:127.0.0.1").
class UntrustedTlsServer {
public:
    explicit UntrustedTlsServer(std::string_view names)
    {
        char folder[] = "/tmp/zorva-tls.XXXXXX";
        if (!::mkdtemp(folder))
            return;
        m_folder = folder;
        auto const key = (m_folder / "key.pem").string();
        auto const certificate = (m_folder / "certificate.pem").string();
        auto made = zorva_test::run_child({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=zorva-test", "-addext", "subjectAltName=" + std::string(names), "-keyout", key, "-out", certificate });
        if (made.exit_code != 0)
            return;
        auto started = zorva_test::ChildProcess::start({ "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate,
                                                         "-key", key, "-www" },
            { .err = zorva_test::to_parent });
        if (!started)
            return;
        m_server = std::move(*started);
        // The server names its port once it listens.
        while (auto line = m_server->read_line(std::chrono::seconds(30))) {
            unsigned port = 0;
            if (std::sscanf(line->c_str(), "ACCEPT 127.0.0.1:%u", &port) == 1) {
                m_port = static_cast<std::uint16_t>(port);
                break;
            }
        }
    }
    ~UntrustedTlsServer()
    {
        m_server.reset();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    UntrustedTlsServer(const UntrustedTlsServer&) = delete;
    UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

    bool running() const { return m_port != 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    std::filesystem::path m_folder;
    std::optional<zorva_test::ChildProcess> m_server;
    std::uint16_t m_port = 0;
};

// A server on 127.0.0.1 that takes requests and never answers them.
class SilentServer {
public:
    SilentServer()
    {
        m_listener = bind_loopback(m_port);
        ::listen(m_listener, 16);
    }
    ~SilentServer()
    {
        for (int connection : m_connections)
            ::close(connection);
        ::close(m_listener);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

    // True once a request has arrived; a connection opened ahead of time carries none.
    bool wait_for_request(std::chrono::milliseconds limit)
    {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> watched { { m_listener, POLLIN, 0 } };
            for (int connection : m_connections)
                watched.push_back({ connection, POLLIN, 0 });
            if (::poll(watched.data(), watched.size(), 100) <= 0)
                continue;
            if (watched[0].revents & POLLIN)
                m_connections.push_back(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
            for (std::size_t index = 1; index < watched.size(); ++index) {
                if (!(watched[index].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[512];
                if (::recv(watched[index].fd, buffer, sizeof buffer, MSG_PEEK) > 0)
                    return true;
                // Closed without a request: nothing more will come on it.
                std::erase(m_connections, watched[index].fd);
                ::close(watched[index].fd);
            }
        }
        return false;
    }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_connections;
};

// A loopback port nothing listens on: bound once to learn a free number, then let go.
inline std::uint16_t closed_port()
{
    std::uint16_t port = 0;
    ::close(bind_loopback(port));
    return port;
}

} // namespace shell_test
