#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <shared_signin/memory_vault.h>
#include <shared_signin/record.h>
#include <shared_signin/vault.h>

#include "platform_server.h"
#include "signin/signin_services.h"
#include "signin/signout_watch.h"
#include "test_appcore_support.h"

namespace zorva::signin_testing {

inline constexpr std::string_view line_prefix = "[zorva-signin] ";

// Sends the standard error stream to a temporary file for the life of the object.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(STDERR_FILENO);
        if (m_file != nullptr)
            ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const
    {
        std::fflush(stderr);
        std::string content;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t got = ::pread(::fileno(m_file), buffer, sizeof buffer, at);
            if (got <= 0)
                break;
            content.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
        return content;
    }

    // The sign-in's progress lines so far, without their prefix; a line without its line feed is
    // kept as "<unterminated>" so a missing terminator shows.
    std::vector<std::string> signin_lines() const
    {
        std::vector<std::string> lines;
        std::string all = text();
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t end = all.find('\n', at);
            std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.starts_with(line_prefix))
                lines.push_back(end == std::string::npos ? "<unterminated>" : line.substr(line_prefix.size()));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return lines;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};

// One local platform per test program, stopped when the program ends; each test starts from an
// empty script and log.
inline zorva_test::PlatformServer& platform()
{
    static zorva_test::PlatformServer server;
    static bool const started = [] {
        auto port = server.start();
        EXPECT_TRUE(port.has_value()) << (port ? "" : port.error());
        return port.has_value();
    }();
    (void)started;
    return server;
}

inline void answer(std::string path, int status, std::string body, int times = 1)
{
    ASSERT_TRUE(platform().respond({ .path = std::move(path), .status = status, .body = std::move(body), .times = times }));
}

inline constexpr std::string_view stored_user = "user_1";
inline constexpr std::string_view stored_refresh_token = "stored-refresh-0123456789";

// A test's sign-in world: a fresh sign-in folder, the switch unset, an in-memory credential store
// and the local platform in place of the real ones, and the seen stamp back at 0.
class SigninWorld {
public:
    SigninWorld()
    {
        EXPECT_TRUE(platform().reset());
        use_vault(m_vault);
        zorva::note_signout_stamp(0);
    }
    ~SigninWorld() { zorva::use_signin_services({}); }
    SigninWorld(const SigninWorld&) = delete;
    SigninWorld& operator=(const SigninWorld&) = delete;

    shared_signin::MemoryVault& vault() { return *m_vault; }
    // Puts another credential store in the in-memory one's place, e.g. one that injects faults.
    void use_vault(std::shared_ptr<shared_signin::Vault> vault)
    {
        zorva::use_signin_services({
            .vault = std::move(vault),
            .http = shared_signin::SigninHttpSettings {
                .origin = platform().origin(),
                .ca_file = platform().ca_file().string(),
                .connect_limit = std::chrono::milliseconds(4000),
                .total_limit = std::chrono::milliseconds(8000),
            },
        });
    }
    // The sign-in folder the program computes; it does not exist until a lock creates it.
    std::filesystem::path dir() const { return m_root.path() / "signin"; }

    void store_record(std::string_view user = stored_user, std::string_view refresh_token = stored_refresh_token)
    {
        auto record = shared_signin::shared_record_new(user, refresh_token);
        ASSERT_TRUE(record.has_value());
        m_vault->put(zorva::signin_entry_names(), shared_signin::shared_record_to_json(*record));
    }
    std::optional<shared_signin::SharedRecord> stored() const
    {
        auto secret = m_vault->secret(zorva::signin_entry_names());
        return secret ? shared_signin::shared_record_from_json(*secret) : std::nullopt;
    }
    void write_marker(const std::string& text)
    {
        std::filesystem::create_directories(dir());
        std::FILE* file = std::fopen((dir() / "signed-out-at").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }

private:
    zorva::testing::TempDir m_root;
    zorva::testing::ScopedEnv m_dir_env { "ZORVA_SIGNIN_DIR", (m_root.path() / "signin").string() };
    zorva::testing::ScopedEnv m_switch { "ZORVA_SHARED_SIGNIN", std::nullopt };
    std::shared_ptr<shared_signin::MemoryVault> m_vault = std::make_shared<shared_signin::MemoryVault>();
};

// A watcher thread outlives the harness it watched; after the harness is gone its next tick finds
// the window gone and it ends. Waiting for that tick keeps it out of later tests of the program.
inline void let_watchers_end()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
}

}
