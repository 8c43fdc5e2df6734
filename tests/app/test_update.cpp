#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <window_shell/testing.h>

#include "child_process.h"
#include "random_bytes.h"
#include "test_appcore_support.h"
#include "chunk_base64.h"
#include "dispatch.h"
#include "installer_name.h"
#include "update_commands.h"

namespace {

namespace fs = std::filesystem;
using window_shell::Json;
using window_shell::Reply;
using window_shell::testing::Harness;
using namespace zorva::testing;

std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto byte = [&](std::size_t index) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])); };
    std::string text;
    for (std::size_t index = 0; index < bytes.size(); index += 3) {
        std::size_t left = std::min<std::size_t>(3, bytes.size() - index);
        std::uint32_t group = byte(index) << 16 | (left > 1 ? byte(index + 1) << 8 : 0) | (left > 2 ? byte(index + 2) : 0);
        for (std::size_t place = 0; place < 4; ++place)
            text += place <= left ? alphabet[(group >> (18 - 6 * place)) & 63] : '=';
    }
    return text;
}

std::string with_line_breaks(std::string_view text, std::size_t width, std::string_view line_break)
{
    std::string wrapped;
    for (std::size_t index = 0; index < text.size(); index += width) {
        wrapped += text.substr(index, width);
        wrapped += line_break;
    }
    return wrapped;
}

// The decoder on its own.

struct DecodeCase {
    std::string name;
    std::string data;
    std::optional<std::string> bytes;
};

void PrintTo(const DecodeCase& test, std::ostream* out) { *out << test.name; }

class ChunkDecoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ChunkDecoder, FollowsTheChunkRule)
{
    EXPECT_EQ(zorva::decode_chunk_base64(GetParam().data), GetParam().bytes);
}

std::vector<DecodeCase> decode_cases()
{
    auto long_bytes = zorva_test::random_bytes(3001, 7);
    return {
        { "padded", "aGVsbG8=", "hello" },
        { "without_padding", "aGVsbG8", "hello" },
        { "blanks_and_breaks", " aG\tVs\r\nbG 8=", "hello" },
        { "anything_after_equals_ignored", "aGk=!!-_\xFF", "hi" },
        { "equals_first", "=aGk", "" },
        { "empty", "", "" },
        { "one_character_left_over", "aGVsbG8gd", "hello " },
        { "all_bits_of_a_group", "////", "\xFF\xFF\xFF" },
        { "dash", "aG-s", std::nullopt },
        { "underscore", "aGVsbG8_", std::nullopt },
        { "non_ascii_byte", "aGVs\xC3\xA9", std::nullopt },
        { "nul_byte", std::string("aGV\0s", 5), std::nullopt },
        { "bad_byte_after_a_long_run", std::string(4000, 'A') + "*", std::nullopt },
        { "long_run", base64(long_bytes), long_bytes },
        { "long_run_mime_lines", with_line_breaks(base64(long_bytes), 76, "\r\n"), long_bytes },
        { "long_run_odd_lines", with_line_breaks(base64(long_bytes), 7, " "), long_bytes },
    };
}

INSTANTIATE_TEST_SUITE_P(Data, ChunkDecoder, ::testing::ValuesIn(decode_cases()),
                         [](auto const& info) { return info.param.name; });

TEST(DownloadPercent, RoundsHalvesAwayAndStopsAtOneHundred)
{
    EXPECT_EQ(zorva::download_percent(4, 1000), 0);
    EXPECT_EQ(zorva::download_percent(5, 1000), 1);
    EXPECT_EQ(zorva::download_percent(999, 1000), 100);
    EXPECT_EQ(zorva::download_percent(1005, 1000), 100);
    EXPECT_EQ(zorva::download_percent(7, 0), -1);
}

TEST(UpdateProgress, IsCompactJsonWithItsMembersInOrder)
{
    EXPECT_EQ(zorva::update_progress_json(5, 10), R"({"received":5,"total":10,"percent":50})");
    EXPECT_EQ(zorva::update_progress_json(3, 0), R"({"received":3,"total":0,"percent":-1})");
    EXPECT_EQ(zorva::update_progress_json(18446744073709551615u, 18446744073709551615u),
              R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

// The commands, on the testing backend. Each test has its own temporary directory, so the update
// folder is private to it, and a PATH of its own holding only stand-in programs.

window_shell::Result<> register_slot(window_shell::App& app)
{
    app.manage(std::make_shared<zorva::UpdateSlot>());
    return {};
}

const std::vector<std::string> update_commands = { "zorva_update_begin", "zorva_update_chunk", "zorva_update_install" };

class UpdateCommands : public ::testing::Test {
protected:
    TempDir temp;
    TempDir bin;
    fs::path log = bin.path() / "calls.log";
    ScopedEnv temp_env { "TMPDIR", temp.path().string() };
    ScopedEnv path_env { "PATH", bin.path().string() };
    fs::path folder = temp.path() / "zorva-update";
    Harness harness { context_admitting(update_commands), zorva::dispatch_command, register_slot };

    void SetUp() override
    {
        ASSERT_TRUE(harness.built()) << harness.build_error();
        open_test_window(harness, "main", "https://app.zorva.example/");
    }

    Reply call(std::string_view cmd, const Json& args = Json::object())
    {
        return harness.invoke("main", local_frame(), cmd, args);
    }
    Reply begin(const std::string& filename, std::optional<std::uint64_t> total = std::nullopt)
    {
        Json args { { "filename", filename } };
        if (total)
            args["total"] = *total;
        return call("zorva_update_begin", args);
    }
    Reply chunk(std::string_view bytes) { return call("zorva_update_chunk", { { "data", base64(bytes) } }); }
    Reply install() { return call("zorva_update_install"); }

    static Reply path_reply(const fs::path& path) { return Reply(Json(path.string())); }
    static Reply error(std::string text) { return Reply(std::unexpect, std::move(text)); }

    // A stand-in program that writes its name and arguments as one line to the log.
    void install_stand_in(const std::string& name)
    {
        std::ofstream script(bin.path() / name);
        script << "#!/bin/sh\nline=" << name << "\nfor a; do line=\"$line [$a]\"; done\nprintf '%s\\n' \"$line\" >> '"
               << log.string() << "'\n";
        script.close();
        fs::permissions(bin.path() / name, fs::perms::owner_all);
    }

    // Started programs are not waited for, so their line may come a moment after the answer.
    std::string wait_for_line() const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log);
            if (std::getline(in, line))
                return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // The progress payloads every page was sent, oldest first.
    std::vector<Json> progress_events() const
    {
        std::vector<Json> events;
        constexpr std::string_view marker = "__emit(\"zorva://update-progress\",";
        auto window = harness_backend().window("main");
        for (auto const& script : window->scripts) {
            auto start = script.find(marker);
            if (start != std::string::npos && script.ends_with(")"))
                events.push_back(Json::parse(script.substr(start + marker.size(), script.size() - start - marker.size() - 1)));
        }
        return events;
    }
    window_shell::testing::TestBackend& harness_backend() const { return const_cast<Harness&>(harness).backend(); }

    // The loop's exit code; a loop still running after `bound` is stopped with 99.
    int exit_code_within(std::chrono::seconds bound)
    {
        auto exited = std::async(std::launch::async, [this] { return harness.wait_for_exit(); });
        if (exited.wait_for(bound) != std::future_status::ready)
            harness.backend().stop(99);
        return exited.get();
    }

    static std::string file_text(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
};

struct NameCase {
    std::string name;
    std::string filename;
    std::string cleaned; // "" when the begin is refused
    std::string error;
};

void PrintTo(const NameCase& test, std::ostream* out) { *out << test.name; }

class InstallerName : public UpdateCommands, public ::testing::WithParamInterface<NameCase> {};

TEST_P(InstallerName, IsCleanedOrRefused)
{
    auto const& test = GetParam();
    auto reply = begin(test.filename);
    if (test.cleaned.empty()) {
        EXPECT_EQ(reply, error(test.error));
        EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
        return;
    }
    EXPECT_EQ(reply, path_reply(folder / test.cleaned));
    EXPECT_TRUE(fs::is_regular_file(folder / test.cleaned));
    EXPECT_EQ(fs::file_size(folder / test.cleaned), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, InstallerName,
    ::testing::ValuesIn(std::vector<NameCase> {
        { "windows_path_with_blank", "C:\\Users\\x\\Zorva Setup 1.2.exe", "ZorvaSetup1.2.exe", "" },
        { "unix_path", "/home/x/../zorva_1.2-3.deb", "zorva_1.2-3.deb", "" },
        { "capital_suffix_kept", "ZORVA.EXE", "ZORVA.EXE", "" },
        { "trailing_dot_after_kind", "zorva.exe.", "zorva.exe", "" },
        { "appimage", "Zorva-x86_64.AppImage", "Zorva-x86_64.AppImage", "" },
        { "non_ascii_dropped", "\xD8\xB2\xD9\x88\xD8\xB1\xD8\xA7-1.msi", "-1.msi", "" },
        { "length_counted_after_cleaning", std::string(300, ' ') + "a.deb", "a.deb", "" },
        { "exactly_128_bytes", std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe", "" },
        { "129_bytes", std::string(125, 'a') + ".exe", "", "bad installer name" },
        { "ends_with_slash", "downloads/", "", "bad installer name" },
        { "only_dots", "....", "", "bad installer name" },
        { "nothing_allowed", "\xD8\xB2 !", "", "bad installer name" },
        { "dots_and_exe_only", "...exe", "", "unsupported installer kind" },
        { "other_kind", "zorva.tar.gz", "", "unsupported installer kind" },
        { "hidden_kind_only", ".appimage", "", "unsupported installer kind" },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(UpdateCommands, ChunksAppendAndReportProgress)
{
    ASSERT_EQ(begin("zorva.deb", 1000), path_reply(folder / "zorva.deb"));
    std::string bytes = zorva_test::random_bytes(1005, 3);
    EXPECT_EQ(chunk(bytes.substr(0, 4)), Reply(Json(4)));
    EXPECT_EQ(chunk(bytes.substr(4, 1)), Reply(Json(5)));
    EXPECT_EQ(chunk(bytes.substr(5, 994)), Reply(Json(999)));
    EXPECT_EQ(chunk(bytes.substr(999)), Reply(Json(1005)));
    EXPECT_EQ(file_text(folder / "zorva.deb"), bytes);

    std::vector<Json> expected;
    for (auto [received, percent] : { std::pair { 4, 0 }, { 5, 1 }, { 999, 100 }, { 1005, 100 } })
        expected.push_back({ { "received", received }, { "total", 1000 }, { "percent", percent } });
    EXPECT_EQ(progress_events(), expected);
}

TEST_F(UpdateCommands, DataWithBlanksAndWithoutPaddingDecodesWhole)
{
    ASSERT_TRUE(begin("zorva.deb").has_value());
    EXPECT_EQ(call("zorva_update_chunk", { { "data", " aGVs\r\nbG8" } }), Reply(Json(5)));
    EXPECT_EQ(call("zorva_update_chunk", { { "data", "IQ==garbage*" } }), Reply(Json(6)));
    EXPECT_EQ(file_text(folder / "zorva.deb"), "hello!");
}

TEST_F(UpdateCommands, WithoutTotalPercentIsMinusOneAndInstallSkipsTheSizeCheck)
{
    install_stand_in("xdg-open");
    ASSERT_TRUE(begin("zorva.deb").has_value());
    ASSERT_EQ(chunk("abc"), Reply(Json(3)));
    Json expected { { "received", 3 }, { "total", 0 }, { "percent", -1 } };
    EXPECT_EQ(progress_events(), std::vector<Json> { expected });
    EXPECT_EQ(install(), path_reply(folder / "zorva.deb"));
    // A started installer ends the application; it must still be there when that comes.
    EXPECT_EQ(exit_code_within(std::chrono::seconds(30)), 0);
}

TEST_F(UpdateCommands, EmptyDataAppendsNothingButStillReports)
{
    ASSERT_TRUE(begin("zorva.deb", 10).has_value());
    ASSERT_EQ(chunk("12345"), Reply(Json(5)));
    EXPECT_EQ(call("zorva_update_chunk", { { "data", "" } }), Reply(Json(5)));
    EXPECT_EQ(progress_events().size(), 2u);
    EXPECT_EQ(progress_events().back(), (Json { { "received", 5 }, { "total", 10 }, { "percent", 50 } }));
}

TEST_F(UpdateCommands, BadBase64ChangesNothing)
{
    ASSERT_TRUE(begin("zorva.deb").has_value());
    ASSERT_EQ(chunk("ab"), Reply(Json(2)));
    EXPECT_EQ(call("zorva_update_chunk", { { "data", "YWJj-" } }), error("bad base64"));
    EXPECT_EQ(call("zorva_update_chunk", { { "data", "YWJj_" } }), error("bad base64"));
    EXPECT_EQ(chunk("c"), Reply(Json(3)));
    EXPECT_EQ(file_text(folder / "zorva.deb"), "abc");
    EXPECT_EQ(progress_events().size(), 2u);
}

TEST_F(UpdateCommands, NothingToDoBeforeABegin)
{
    EXPECT_EQ(chunk("abc"), error("no download in progress"));
    EXPECT_EQ(install(), error("no download in progress"));
    EXPECT_TRUE(progress_events().empty());
}

TEST_F(UpdateCommands, DeletedFileIsNotRecreated)
{
    ASSERT_TRUE(begin("zorva.deb").has_value());
    ASSERT_EQ(chunk("abc"), Reply(Json(3)));
    fs::remove(folder / "zorva.deb");
    EXPECT_EQ(chunk("def"), error("No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(folder / "zorva.deb"));
    EXPECT_EQ(install(), error("incomplete download"));
}

TEST_F(UpdateCommands, InstallChecksTheFileAgainstWhatArrived)
{
    ASSERT_TRUE(begin("zorva.deb").has_value());
    EXPECT_EQ(install(), error("incomplete download")); // empty, even without a total

    ASSERT_TRUE(begin("zorva.deb", 10).has_value());
    ASSERT_EQ(chunk("12345"), Reply(Json(5)));
    EXPECT_EQ(install(), error("size mismatch"));

    std::ofstream(folder / "zorva.deb", std::ios::app) << "x"; // the file grew behind our back
    EXPECT_EQ(install(), error("incomplete download"));
}

TEST_F(UpdateCommands, SecondBeginTruncatesAndStartsOver)
{
    ASSERT_TRUE(begin("zorva.deb", 6).has_value());
    ASSERT_EQ(chunk("abcdef"), Reply(Json(6)));
    ASSERT_EQ(begin("zorva.deb", 2), path_reply(folder / "zorva.deb"));
    EXPECT_EQ(fs::file_size(folder / "zorva.deb"), 0u);
    EXPECT_EQ(chunk("gh"), Reply(Json(2)));
    EXPECT_EQ(file_text(folder / "zorva.deb"), "gh");
}

TEST_F(UpdateCommands, PoisonedSlotRefusesEveryCommand)
{
    ASSERT_TRUE(begin("zorva.deb").has_value());
    auto slot = harness.app().try_state<zorva::UpdateSlot>();
    ASSERT_TRUE(slot);
    EXPECT_THROW(
        {
            auto guard = slot->lock();
            ASSERT_TRUE(guard.has_value());
            throw std::runtime_error("a holder failed half way");
        },
        std::runtime_error);

    EXPECT_EQ(chunk("abc"), error("state poisoned"));
    EXPECT_EQ(install(), error("state poisoned"));
    // The file is made before the slot is locked, so a refused begin still leaves it behind, empty.
    EXPECT_EQ(begin("other.msi"), error("state poisoned"));
    EXPECT_EQ(fs::file_size(folder / "other.msi"), 0u);
    EXPECT_FALSE(slot->lock().has_value());
}

TEST_F(UpdateCommands, ArgumentsAreReadInOrder)
{
    auto missing = call("zorva_update_begin", { { "total", 3 } });
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("`filename`"), std::string::npos) << missing.error();
    auto negative = call("zorva_update_begin", { { "filename", "a.deb" }, { "total", -1 } });
    ASSERT_FALSE(negative.has_value());
    EXPECT_NE(negative.error().find("`total`"), std::string::npos) << negative.error();
    auto data = call("zorva_update_chunk", { { "data", 5 } });
    ASSERT_FALSE(data.has_value());
    EXPECT_NE(data.error().find("`data`"), std::string::npos) << data.error();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(UpdateSlotState, MissingSlotIsNamed)
{
    Harness harness { context_admitting(update_commands), zorva::dispatch_command };
    ASSERT_TRUE(harness.built());
    auto reply = harness.invoke("main", local_frame(), "zorva_update_begin", { { "filename", "a.deb" } });
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().find("`slot`"), std::string::npos) << reply.error();
}

// The folder's safety: the temporary directory is shared by every user of the machine.

TEST_F(UpdateCommands, FolderIsCreatedForTheOwnerOnly)
{
    ASSERT_TRUE(begin("zorva.deb").has_value());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(UpdateCommands, LooseFolderOfOurOwnIsTightened)
{
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_TRUE(begin("zorva.deb").has_value());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST_F(UpdateCommands, InstallerThatIsALinkIsReplacedNotFollowed)
{
    TempDir elsewhere;
    fs::create_directory(folder, temp.path());
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(elsewhere.path() / "target") << "keep";
    fs::create_symlink(elsewhere.path() / "target", folder / "zorva.deb");
    ASSERT_EQ(begin("zorva.deb"), path_reply(folder / "zorva.deb"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "zorva.deb")));
    ASSERT_EQ(chunk("new"), Reply(Json(3)));
    EXPECT_EQ(file_text(elsewhere.path() / "target"), "keep");
}

// Another local user, as far as this machine allows one: a test run by root acts as the user
// nobody (uid 65534) through a child process that dropped to that user.
constexpr uid_t other_uid = 65534;
constexpr char setpriv[] = "/usr/bin/setpriv";

class ForeignUser : public UpdateCommands {
protected:
    void SetUp() override
    {
        UpdateCommands::SetUp();
        // The temporary directory becomes a shared one, as /tmp is.
        fs::permissions(temp.path(), fs::perms::all | fs::perms::sticky_bit);
        ASSERT_TRUE(std::ofstream(log).good());
        fs::remove(log);
    }

    static bool is_root() { return ::geteuid() == 0; }

    // Whether a child process can run as the other user and write into the temporary directory.
    bool other_user_available()
    {
        return is_root() && ::access(setpriv, X_OK) == 0 && as_other_user("test -w '" + temp.path().string() + "'");
    }

    // Runs a shell command as the other user; true when it succeeded.
    static bool as_other_user(const std::string& command)
    {
        auto ran = zorva_test::run_child({ setpriv, "--reuid=" + std::to_string(other_uid), "--regid=" + std::to_string(other_uid),
                                             "--clear-groups", "/usr/bin/env", "PATH=/usr/bin:/bin", "/bin/sh", "-c", command },
            { .out = zorva_test::to_parent, .err = zorva_test::to_parent });
        return ran.exit_code == 0;
    }

    static struct stat lstat_of(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }

    // A file this process made for the download: regular, ours, owner-only, with one name.
    static void expect_fresh_own_file(const fs::path& path)
    {
        auto info = lstat_of(path);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_size, 0);
    }

    static void expect_private_folder(const fs::path& path)
    {
        auto info = lstat_of(path);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }

    static fs::path reply_path(const Reply& reply)
    {
        return reply && reply->is_string() ? fs::path(reply->get<std::string>()) : fs::path();
    }

    // Replaces the tokens {temp} and {folder} in a case's shell command.
    std::string filled(std::string text) const
    {
        for (auto [token, value] : { std::pair<std::string, std::string> { "{temp}", temp.path().string() },
                                     { "{folder}", folder.string() }, { "{log}", log.string() } }) {
            for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
                text.replace(at, token.size(), value);
        }
        return text;
    }
};

// What another user (or a stray link or file) holds at the shared folder's name.
struct ForeignFolderCase {
    std::string name;
    std::string as_other_user; // shell command run as the other user; "" for none
    std::function<void(const fs::path& temp, const fs::path& folder)> prepare;
};

void PrintTo(const ForeignFolderCase& test, std::ostream* out) { *out << test.name; }

class ForeignFolder : public ForeignUser, public ::testing::WithParamInterface<ForeignFolderCase> {};

TEST_P(ForeignFolder, GivesWayToAPrivateFolderBesideIt)
{
    auto const& test = GetParam();
    if (!test.as_other_user.empty()) {
        if (!other_user_available())
            GTEST_SKIP() << "no second local user on this machine";
        ASSERT_TRUE(as_other_user(filled(test.as_other_user)));
    }
    if (test.prepare) {
        if (!is_root())
            GTEST_SKIP() << "giving files to another user needs root";
        test.prepare(temp.path(), folder);
    }
    auto const before = lstat_of(folder);
    install_stand_in("xdg-open");

    auto path = reply_path(begin("zorva.deb", 3));
    ASSERT_FALSE(path.empty());
    auto const own = path.parent_path();
    EXPECT_EQ(own.parent_path(), temp.path());
    EXPECT_TRUE(own.filename().string().starts_with("zorva-update-")) << own;
    expect_private_folder(own);
    expect_fresh_own_file(path);

    // Whatever held the shared name is left as it was, and nothing of ours went into it.
    auto const after = lstat_of(folder);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (fs::is_directory(folder)) {
        EXPECT_TRUE(fs::is_empty(folder));
    }

    // Later downloads of this process use the same private folder, and the update goes through.
    ASSERT_EQ(begin("zorva.deb", 3), path_reply(path));
    ASSERT_EQ(chunk("abc"), Reply(Json(3)));
    ASSERT_EQ(install(), path_reply(path));
    EXPECT_EQ(wait_for_line(), "xdg-open [" + path.string() + "]");
    EXPECT_EQ(exit_code_within(std::chrono::seconds(30)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ForeignFolder,
    ::testing::ValuesIn(std::vector<ForeignFolderCase> {
        { "open_folder_of_another_user", "mkdir -m 0777 '{folder}'", {} },
        { "closed_folder_of_another_user", "mkdir -m 0700 '{folder}'", {} },
        { "link_of_another_user", "mkdir '{temp}/theirs' && ln -s '{temp}/theirs' '{folder}'", {} },
        { "file_of_another_user", "echo x > '{folder}'", {} },
        { "folder_given_to_another_user", "",
          [](const fs::path&, const fs::path& folder) {
              fs::create_directory(folder);
              ASSERT_EQ(::chown(folder.c_str(), other_uid, other_uid), 0);
          } },
        { "our_own_link_to_a_folder", "",
          [](const fs::path& temp, const fs::path& folder) {
              fs::create_directory(temp / "elsewhere");
              fs::create_directory_symlink(temp / "elsewhere", folder);
          } },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(ForeignUser, PrivateFolderThatWentIsMadeAgain)
{
    std::ofstream(folder) << "not a folder";
    auto first = reply_path(begin("zorva.deb"));
    ASSERT_FALSE(first.empty());
    fs::remove_all(first.parent_path());
    auto second = reply_path(begin("zorva.deb"));
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.parent_path(), first.parent_path());
    expect_private_folder(second.parent_path());
    expect_fresh_own_file(second);
}

// What another user left in our own folder while it was open to everyone.
struct PlantedCase {
    std::string name;
    std::string as_other_user; // {planted} is the installer's name in our folder
    std::string untouched;     // a file of {temp} that must keep its content; "" for none
};

void PrintTo(const PlantedCase& test, std::ostream* out) { *out << test.name; }

class PlantedFile : public ForeignUser, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFile, IsRemovedAndNeverStarted)
{
    auto const& test = GetParam();
    if (!other_user_available())
        GTEST_SKIP() << "no second local user on this machine";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    std::ofstream(temp.path() / "ours") << "keep";
    // The planted program would write this line, as us, if it were ever started.
    std::string command = filled(test.as_other_user);
    for (auto at = command.find("{planted}"); at != std::string::npos; at = command.find("{planted}"))
        command.replace(at, 9, (folder / "Zorva.AppImage").string());
    ASSERT_TRUE(as_other_user(command));
    std::string const untouched = test.untouched.empty() ? "" : file_text(temp.path() / test.untouched);

    auto path = folder / "Zorva.AppImage";
    std::string content = "#!/bin/sh\nprintf '%s\\n' \"installer ran\" >> '" + log.string() + "'\n";
    ASSERT_EQ(begin("Zorva.AppImage", content.size()), path_reply(path));
    expect_private_folder(folder);
    expect_fresh_own_file(path);
    if (!test.untouched.empty()) {
        EXPECT_EQ(file_text(temp.path() / test.untouched), untouched);
        EXPECT_EQ(lstat_of(temp.path() / test.untouched).st_nlink, 1u);
    }

    ASSERT_EQ(chunk(content), Reply(Json(content.size())));
    ASSERT_EQ(install(), path_reply(path));
    EXPECT_EQ(wait_for_line(), "installer ran");
    EXPECT_EQ(exit_code_within(std::chrono::seconds(30)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedFile,
    ::testing::ValuesIn(std::vector<PlantedCase> {
        { "program", "printf '#!/bin/sh\\necho planted ran >> {log}\\n' > '{planted}' && chmod 0777 '{planted}'", "" },
        { "hard_link_to_a_file_of_theirs", "echo theirs > '{temp}/theirs' && ln '{temp}/theirs' '{planted}'", "theirs" },
        { "link_to_a_file_of_ours", "ln -s '{temp}/ours' '{planted}'", "ours" },
        { "fifo", "mkfifo '{planted}'", "" },
    }),
    [](auto const& info) { return info.param.name; });

// The download file, swapped for something else after the begin: nothing is written into it and
// nothing is started.
struct SwapCase {
    std::string name;
    bool needs_root;
    std::function<void(const fs::path& temp, const fs::path& file)> swap;
    std::string chunk_error;   // {path} for the download's path
    std::string install_error; // likewise
};

void PrintTo(const SwapCase& test, std::ostream* out) { *out << test.name; }

class SwappedFile : public ForeignUser, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedFile, IsRefusedByChunkAndInstall)
{
    auto const& test = GetParam();
    if (test.needs_root && !is_root())
        GTEST_SKIP() << "giving files to another user needs root";
    install_stand_in("xdg-open");
    auto path = folder / "zorva.deb";
    ASSERT_EQ(begin("zorva.deb", 3), path_reply(path));
    ASSERT_EQ(chunk("abc"), Reply(Json(3)));
    std::ofstream(temp.path() / "ours") << "abc";
    test.swap(temp.path(), path);

    auto text = [&](std::string message) {
        if (auto at = message.find("{path}"); at != std::string::npos)
            message.replace(at, 6, path.string());
        return message;
    };
    EXPECT_EQ(chunk("def"), error(text(test.chunk_error)));
    EXPECT_EQ(install(), error(text(test.install_error)));
    EXPECT_EQ(file_text(temp.path() / "ours"), "abc");
    EXPECT_FALSE(fs::exists(log)) << "something was started";
    EXPECT_TRUE(harness.backend().running());
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedFile,
    ::testing::ValuesIn(std::vector<SwapCase> {
        { "file_of_another_user", true,
          [](const fs::path& temp, const fs::path& file) {
              std::ofstream(temp / "theirs") << "abc";
              ASSERT_EQ(::chown((temp / "theirs").c_str(), other_uid, other_uid), 0);
              fs::rename(temp / "theirs", file);
          },
          "the download file {path} belongs to another user", "the download file {path} belongs to another user" },
        { "second_name", false,
          [](const fs::path& temp, const fs::path& file) { fs::create_hard_link(file, temp / "second"); },
          "the download file {path} has other names", "the download file {path} has other names" },
        { "hard_link_to_a_file_of_ours", false,
          [](const fs::path& temp, const fs::path& file) {
              fs::remove(file);
              fs::create_hard_link(temp / "ours", file);
          },
          "the download file {path} has other names", "the download file {path} has other names" },
        { "link_to_a_file_of_ours", false,
          [](const fs::path& temp, const fs::path& file) {
              fs::remove(file);
              fs::create_symlink(temp / "ours", file);
          },
          "Too many levels of symbolic links (os error 40)", "incomplete download" },
        { "fifo", false,
          [](const fs::path&, const fs::path& file) {
              fs::remove(file);
              ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
          },
          "No such device or address (os error 6)", "incomplete download" },
        { "folder", false,
          [](const fs::path&, const fs::path& file) {
              fs::remove(file);
              fs::create_directory(file);
          },
          "Is a directory (os error 21)", "incomplete download" },
    }),
    [](auto const& info) { return info.param.name; });

// Starting the installer by its kind, then the delayed exit.

struct LaunchCase {
    std::string name;
    std::string filename;
    std::vector<std::string> stand_ins;
    std::string line; // with {path} for the installer's path
};

void PrintTo(const LaunchCase& test, std::ostream* out) { *out << test.name; }

class Launch : public UpdateCommands, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(Launch, StartsTheInstallerByItsKindThenEnds)
{
    auto const& test = GetParam();
    for (auto const& stand_in : test.stand_ins)
        install_stand_in(stand_in);
    // The download itself is a script, so an installer started as itself shows up in the log too.
    std::string content = "#!/bin/sh\nprintf '%s\\n' \"installer ran\" >> '" + log.string() + "'\n";
    ASSERT_TRUE(begin(test.filename, content.size()).has_value());
    ASSERT_EQ(chunk(content), Reply(Json(content.size())));

    auto path = folder / zorva::clean_installer_name(test.filename);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(install(), path_reply(path));
    std::string line = test.line;
    if (auto at = line.find("{path}"); at != std::string::npos)
        line.replace(at, 6, path.string());
    EXPECT_EQ(wait_for_line(), line);

    EXPECT_EQ(exit_code_within(std::chrono::seconds(30)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Launch,
    ::testing::ValuesIn(std::vector<LaunchCase> {
        { "exe_through_cmd", "Zorva Setup.exe", { "cmd" }, "cmd [/C] [start] [] [{path}] [/S] [/UPDATE] [/R]" },
        { "capital_exe_through_cmd", "ZORVA.EXE", { "cmd" }, "cmd [/C] [start] [] [{path}] [/S] [/UPDATE] [/R]" },
        { "msi_through_cmd", "zorva.msi", { "cmd" }, "cmd [/C] [start] [] [{path}] [/S] [/UPDATE] [/R]" },
        { "deb_through_xdg_open", "zorva.deb", { "xdg-open" }, "xdg-open [{path}]" },
        { "appimage_started_itself", "Zorva.AppImage", {}, "installer ran" },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(UpdateCommands, AppImageGetsOnlyItsOwnerExecutePermissionAdded)
{
    ASSERT_TRUE(begin("Zorva.AppImage").has_value());
    ASSERT_EQ(fs::status(folder / "Zorva.AppImage").permissions() & fs::perms::owner_exec, fs::perms::none);
    std::string content = "#!/bin/sh\n";
    ASSERT_TRUE(chunk(content).has_value());
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(fs::status(folder / "Zorva.AppImage").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(exit_code_within(std::chrono::seconds(30)), 0);
}

TEST_F(UpdateCommands, FailedStartIsAnsweredAndTheApplicationGoesOn)
{
    ASSERT_TRUE(begin("zorva.exe").has_value()); // no cmd on this system
    ASSERT_TRUE(chunk("MZ").has_value());
    EXPECT_EQ(install(), error("Failed to start installer: No such file or directory (os error 2)"));
    EXPECT_EQ(chunk("more"), Reply(Json(6))); // the download stays
}

}
