// A small program the sign-in tests start as separate processes, so that locks, markers and the
// credential store are exercised across real process boundaries.
//
//   signin_test_helper lock-stress DIR WITNESS COUNT   take the lock COUNT times; inside, create
//                                                      WITNESS exclusively and remove it again
//   signin_test_helper takeover-race DIR WITNESS GATE ROUNDS
//                                                      race for a stale lock in ROUNDS rounds,
//                                                      paced by the race state mapped from GATE
//   signin_test_helper signout DIR LOG                 one sign-out everywhere (in-memory store);
//                                                      appends the marker it found under the lock
//   signin_test_helper hold-lock DIR MILLISECONDS      take the lock, print "held", keep it
//   signin_test_helper ticket ORIGIN CA_FILE           one ticket call; prints "ok" or the error's
//                                                      word, then "peak-kib N", the process's
//                                                      peak resident memory
//   signin_test_helper vault-read SERVICE ACCOUNT      print the entry: none / secret:T / error:E
//   signin_test_helper vault-write SERVICE ACCOUNT T   store T; print stored / error:E

#include <shared_signin/memory_vault.h>
#include <shared_signin/signout.h>
#include <shared_signin/store.h>

#include <os/credential_store.h>

#include "signin_test_support.h"
#include "takeover_race.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace signin = shared_signin;

constexpr auto long_wait = std::chrono::seconds { 120 };

int lock_stress(const std::filesystem::path& dir, const std::string& witness, int count)
{
    for (int i = 0; i < count; ++i) {
        auto lock = signin::acquire_device_lock(dir, long_wait);
        if (!lock) {
            std::cerr << "lock not taken\n";
            return 3;
        }
        int fd = ::open(witness.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::cerr << "two holders at once\n";
            return 4;
        }
        ::close(fd);
        ::unlink(witness.c_str());
    }
    return 0;
}

int takeover_race(const std::filesystem::path& dir, const std::filesystem::path& witness, const std::string& gate, int rounds)
{
    int fd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 3;
    void* shared = ::mmap(nullptr, sizeof(signin_test::TakeoverRace), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (shared == MAP_FAILED)
        return 3;
    signin_test::takeover_race_run(*static_cast<signin_test::TakeoverRace*>(shared), dir, witness, rounds);
    ::munmap(shared, sizeof(signin_test::TakeoverRace));
    return 0;
}

// Notes the marker as it stands when the entry is deleted, that is under the lock and right
// before this sign-out moves the marker on.
class MarkerNotingVault final : public signin::Vault {
public:
    MarkerNotingVault(std::filesystem::path dir, std::string log)
        : m_dir(std::move(dir))
        , m_log(std::move(log))
    {
    }

    std::expected<std::optional<std::string>, std::string> read_secret(const signin::VaultEntryNames&) override
    {
        return std::optional<std::string> {};
    }
    std::expected<void, std::string> store_secret(const signin::VaultEntryNames&, std::string_view) override { return {}; }
    std::expected<void, std::string> delete_secret(const signin::VaultEntryNames&) override
    {
        std::string line = std::to_string(signin::read_signed_out_at(m_dir)) + "\n";
        int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::unexpected(std::string { "log not written" });
        ::close(fd);
        return {};
    }

private:
    std::filesystem::path m_dir;
    std::string m_log;
};

int sign_out(const std::filesystem::path& dir, const std::string& log)
{
    signin::SigninContext context {
        .names = signin::vault_entry_names(signin_test::test_vault_service),
        .dir = dir,
        .lock_wait = long_wait,
        // No record is stored, so no call is made; the origin is never contacted.
        .client = signin::SigninHttpClient { { .origin = "https://127.0.0.1:9", .ca_file = {} } },
        .vault = std::make_shared<MarkerNotingVault>(dir, log),
    };
    auto result = signin::forget_shared_record(context);
    return result ? 0 : 5;
}

int hold_lock(const std::filesystem::path& dir, int milliseconds)
{
    auto lock = signin::acquire_device_lock(dir, 10s);
    if (!lock)
        return 3;
    std::cout << "held" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds { milliseconds });
    return 0;
}

// The process's peak resident memory in KiB, from the kernel's account of it; -1 when unknown.
long peak_resident_kib()
{
    std::ifstream status { "/proc/self/status" };
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

int ticket_call(const std::string& origin, const std::string& ca_file)
{
    signin::SigninHttpClient client { { .origin = origin, .ca_file = ca_file } };
    auto ticket = signin::request_sso_ticket(client, "access");
    std::cout << (ticket ? std::string_view { "ok" } : signin::sso_call_error_word(ticket.error())) << "\n";
    std::cout << "peak-kib " << peak_resident_kib() << "\n";
    return 0;
}

int vault_read(const std::string& service, const std::string& account)
{
    auto secret = os::credential_store_read({ service, account });
    if (!secret)
        std::cout << "error:" << secret.error() << "\n";
    else if (!*secret)
        std::cout << "none\n";
    else
        std::cout << "secret:" << **secret << "\n";
    return 0;
}

int vault_write(const std::string& service, const std::string& account, const std::string& secret)
{
    auto stored = os::credential_store_write({ service, account }, "zorva test", secret);
    if (!stored)
        std::cout << "error:" << stored.error() << "\n";
    else
        std::cout << "stored\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock-stress" && argc == 5)
        return lock_stress(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "takeover-race" && argc == 6)
        return takeover_race(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (mode == "signout" && argc == 4)
        return sign_out(argv[2], argv[3]);
    if (mode == "hold-lock" && argc == 4)
        return hold_lock(argv[2], std::atoi(argv[3]));
    if (mode == "ticket" && argc == 4)
        return ticket_call(argv[2], argv[3]);
    if (mode == "vault-read" && argc == 4)
        return vault_read(argv[2], argv[3]);
    if (mode == "vault-write" && argc == 5)
        return vault_write(argv[2], argv[3], argv[4]);
    std::cerr << "usage: signin_test_helper lock-stress|takeover-race|signout|hold-lock|ticket|vault-read|vault-write ...\n";
    return 64;
}
