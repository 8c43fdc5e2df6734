#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <signal.h>

#include <os/process.h>
#include <window_shell/testing.h>

#include "dispatch.h"
#include "speech_commands.h"
#include "test_appcore_support.h"

namespace {

namespace fs = std::filesystem;
using window_shell::Json;
using window_shell::Reply;
using window_shell::testing::Harness;
using namespace zorva::testing;

// Rate and language rules, straight on the helpers.

struct RateCase {
    std::string name;
    float rate;
    std::string value;
};

void PrintTo(const RateCase& test, std::ostream* out) { *out << test.name; }

class SpeechRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SpeechRate, IsClampedScaledAndRoundedHalfAwayFromZero)
{
    EXPECT_EQ(zorva::speech_rate_value(GetParam().rate), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SpeechRate,
    ::testing::ValuesIn(std::vector<RateCase> {
        { "normal", 1.0f, "0" },
        { "half", 0.5f, "-50" },
        { "double", 2.0f, "100" },
        { "above_range", 5.0f, "100" },
        { "infinite", std::numeric_limits<float>::infinity(), "100" },
        { "range_floor", 0.1f, "-90" },
        { "zero", 0.0f, "-90" },
        { "negative", -3.0f, "-90" },
        { "half_up_away_from_zero", 1.125f, "13" },
        { "half_down_away_from_zero", 0.875f, "-13" },
        { "just_below_half_in_float", 1.005f, "0" },
        { "rounds_to_one", 1.015f, "1" },
    }),
    [](auto const& info) { return info.param.name; });

struct LanguageCase {
    std::string name;
    std::optional<std::string> lang;
    std::optional<std::string> value;
};

void PrintTo(const LanguageCase& test, std::ostream* out) { *out << test.name; }

class SpeechLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(SpeechLanguage, KeepsThePartBeforeTheFirstSeparator)
{
    EXPECT_EQ(zorva::speech_language_value(GetParam().lang), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SpeechLanguage,
    ::testing::ValuesIn(std::vector<LanguageCase> {
        { "region_with_dash", "fa-IR", "fa" },
        { "region_with_underscore", "en_US", "en" },
        { "bare_language", "fa", "fa" },
        { "first_separator_wins", "zh_Hant-TW", "zh" },
        { "separator_first", "-IR", "" },
        { "empty", "", "" },
        { "absent", std::nullopt, std::nullopt },
    }),
    [](auto const& info) { return info.param.name; });

TEST(SpeechText, CutsAtFourHundredCharactersNotBytes)
{
    std::string farsi;
    for (int index = 0; index < 450; ++index)
        farsi += "\xD8\xB3"; // U+0633, two bytes
    EXPECT_EQ(zorva::speech_text_prefix(farsi).size(), 800u);
    EXPECT_EQ(zorva::speech_text_prefix(std::string(500, 'x')), std::string(400, 'x'));
    EXPECT_EQ(zorva::speech_text_prefix("short"), "short");
    // A byte that is not UTF-8 counts as one character and is kept.
    EXPECT_EQ(zorva::speech_text_prefix(std::string(399, 'x') + "\xFF" + "yz"), std::string(399, 'x') + "\xFF");
}

TEST(SpeechText, BlankMeansUnicodeWhiteSpaceOnly)
{
    EXPECT_TRUE(zorva::is_blank_text(""));
    EXPECT_TRUE(zorva::is_blank_text(" \t\r\n\v\f"));
    EXPECT_TRUE(zorva::is_blank_text("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85")); // U+00A0 U+3000 U+2028 U+0085
    EXPECT_FALSE(zorva::is_blank_text(" a "));
    EXPECT_FALSE(zorva::is_blank_text("\xE2\x80\x8B")); // U+200B is no white space
    EXPECT_FALSE(zorva::is_blank_text(" \xFF "));
}

// The commands, on the testing backend, with stand-in tools that record how they were run. PATH
// holds only the test's own folder, so the machine's own speech tool is never reached.

class SpeechCommands : public ::testing::Test {
protected:
    TempDir bin;
    fs::path log = bin.path() / "calls.log";
    ScopedEnv path { "PATH", bin.path().string() };
    Harness harness { context_admitting({ "tts_available", "tts_speak", "tts_stop" }), zorva::dispatch_command };

    void SetUp() override { ASSERT_TRUE(harness.built()) << harness.build_error(); }

    void install_which() { fs::create_symlink("/usr/bin/which", bin.path() / "which"); }

    // Writes each run's arguments as one line ("spd-say [-r] [0] ..."), in a single write so that
    // lines of overlapping runs never mix.
    void install_speech_tool()
    {
        std::ofstream script(bin.path() / "spd-say");
        script << "#!/bin/sh\nline=spd-say\nfor a; do line=\"$line [$a]\"; done\nprintf '%s\\n' \"$line\" >> '"
               << log.string() << "'\n";
        script.close();
        fs::permissions(bin.path() / "spd-say", fs::perms::owner_all);
    }

    Reply call(std::string_view cmd, const Json& args = Json::object())
    {
        return harness.invoke("main", local_frame(), cmd, args);
    }

    std::vector<std::string> recorded_lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The speak run is not waited for, so its line may come a moment after the answer.
    std::vector<std::string> wait_for_lines(std::size_t count) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recorded_lines().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return recorded_lines();
    }
};

std::string quoted(std::initializer_list<std::string> arguments)
{
    std::string line = "spd-say";
    for (auto const& argument : arguments)
        line += " [" + argument + "]";
    return line;
}

struct SpeakCase {
    std::string name;
    Json args;
    std::string speak_line;
};

void PrintTo(const SpeakCase& test, std::ostream* out) { *out << test.name; }

class Speak : public SpeechCommands, public ::testing::WithParamInterface<SpeakCase> {};

TEST_P(Speak, CancelsThenSpeaksWithTheToolsArguments)
{
    install_which();
    install_speech_tool();
    EXPECT_EQ(call("tts_speak", GetParam().args), Reply(nullptr));
    EXPECT_EQ(wait_for_lines(2), (std::vector<std::string> { quoted({ "-C" }), GetParam().speak_line }));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Speak,
    ::testing::ValuesIn(std::vector<SpeakCase> {
        { "language_and_rate", { { "text", "salam" }, { "lang", "fa-IR" }, { "rate", 0.5 } },
          quoted({ "-r", "-50", "-l", "fa", "--", "salam" }) },
        { "no_language_no_l", { { "text", "hi" } }, quoted({ "-r", "0", "--", "hi" }) },
        { "empty_language_passes_empty_value", { { "text", "hi" }, { "lang", "" } },
          quoted({ "-r", "0", "-l", "", "--", "hi" }) },
        { "null_rate_and_language", { { "text", "hi" }, { "lang", nullptr }, { "rate", nullptr } },
          quoted({ "-r", "0", "--", "hi" }) },
        { "integer_rate", { { "text", "hi" }, { "rate", 2 } }, quoted({ "-r", "100", "--", "hi" }) },
        { "dash_text_is_spoken", { { "text", "-C -r 9" } }, quoted({ "-r", "0", "--", "-C -r 9" }) },
        { "long_text_cut", { { "text", std::string(500, 'x') } }, quoted({ "-r", "0", "--", std::string(400, 'x') }) },
        { "blanks_after_400_dropped", { { "text", std::string(400, 'y') + "     " } },
          quoted({ "-r", "0", "--", std::string(400, 'y') }) },
        { "untrimmed", { { "text", "  hi \t" } }, quoted({ "-r", "0", "--", "  hi \t" }) },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(SpeechCommands, EachSpeakCancelsTheOneBefore)
{
    install_which();
    install_speech_tool();
    ASSERT_EQ(call("tts_speak", { { "text", "one" } }), Reply(nullptr));
    ASSERT_EQ(call("tts_speak", { { "text", "two" } }), Reply(nullptr));
    auto lines = wait_for_lines(4);
    // The first speak runs on by itself, so only its place relative to the second cancel is open;
    // the second speak starts only once the second cancel has ended.
    ASSERT_EQ(lines.size(), 4u);
    auto cancel = quoted({ "-C" });
    EXPECT_EQ(lines[0], cancel);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cancel), 2);
    auto second_cancel = std::find(lines.begin() + 1, lines.end(), cancel);
    auto second_speak = std::find(lines.begin(), lines.end(), quoted({ "-r", "0", "--", "two" }));
    EXPECT_LT(second_cancel, second_speak);
    EXPECT_NE(second_speak, lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), quoted({ "-r", "0", "--", "one" })), lines.end());
}

TEST_F(SpeechCommands, BlankTextStartsNothingWhenAToolExists)
{
    install_which();
    install_speech_tool();
    EXPECT_EQ(call("tts_speak", { { "text", " \t\n\xE3\x80\x80" } }), Reply(nullptr));
    EXPECT_EQ(call("tts_stop"), Reply(nullptr));
    EXPECT_EQ(wait_for_lines(1), std::vector<std::string> { quoted({ "-C" }) }); // the stop's cancel only
}

struct NoToolCase {
    std::string name;
    bool which_present;
    Json args;
};

void PrintTo(const NoToolCase& test, std::ostream* out) { *out << test.name; }

class SpeakWithoutTool : public SpeechCommands, public ::testing::WithParamInterface<NoToolCase> {};

TEST_P(SpeakWithoutTool, AnswersNoBackendAndStopStillAnswersNull)
{
    if (GetParam().which_present)
        install_which();
    EXPECT_EQ(call("tts_speak", GetParam().args), Reply(std::unexpect, "no tts backend"));
    EXPECT_EQ(call("tts_stop"), Reply(nullptr));
    EXPECT_FALSE(fs::exists(log));
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SpeakWithoutTool,
    ::testing::ValuesIn(std::vector<NoToolCase> {
        { "tool_missing", true, { { "text", "hi" } } },
        { "tool_missing_blank_text", true, { { "text", "   " } } },
        { "no_which_either", false, { { "text", "hi" } } },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(SpeechCommands, ArgumentErrorsComeBeforeTheToolIsLookedFor)
{
    auto missing_text = call("tts_speak", { { "lang", "fa" } });
    ASSERT_FALSE(missing_text.has_value());
    EXPECT_NE(missing_text.error().find("`text`"), std::string::npos) << missing_text.error();
    EXPECT_NE(missing_text.error().find("tts_speak"), std::string::npos) << missing_text.error();

    install_which();
    install_speech_tool();
    for (Json rate : { Json("fast"), Json(true), Json::array(), Json::object() }) {
        auto reply = call("tts_speak", { { "text", "hi" }, { "rate", rate } });
        ASSERT_FALSE(reply.has_value()) << rate;
        EXPECT_NE(reply.error().find("`rate`"), std::string::npos) << reply.error();
    }
    auto bad_lang = call("tts_speak", { { "text", "hi" }, { "lang", 7 } });
    ASSERT_FALSE(bad_lang.has_value());
    EXPECT_NE(bad_lang.error().find("`lang`"), std::string::npos) << bad_lang.error();
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(SpeechCommands, StopCancelsWhenAToolExists)
{
    install_which();
    install_speech_tool();
    EXPECT_EQ(call("tts_stop"), Reply(nullptr));
    EXPECT_EQ(recorded_lines(), std::vector<std::string> { quoted({ "-C" }) }); // waited for
}

// The availability answer is probed once per process. Whatever an earlier test in this process
// left it at, turning the tool's presence around must not change it.
TEST_F(SpeechCommands, AvailabilityIsFixedAtTheFirstCall)
{
    install_which();
    auto first = call("tts_available");
    ASSERT_TRUE(first.has_value() && first->is_boolean());
    if (first->get<bool>())
        fs::remove(bin.path() / "which");
    else
        install_speech_tool();
    ASSERT_EQ(zorva::find_tts_backend().has_value(), !first->get<bool>()); // the tool did change
    EXPECT_EQ(call("tts_available"), first);
}

// Ends the speech daemon the tool started in the test's own home, found by its pid file.
void end_private_speech_daemon(const fs::path& home)
{
    std::ifstream pid_file(home / "speech-dispatcher" / "pid" / "speech-dispatcher.pid");
    pid_t pid = 0;
    if (!(pid_file >> pid) || pid <= 1)
        return;
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL); // a daemon without an audio device may no longer answer SIGTERM
}

// One run of the machine's real speech tool with the arguments a speak passes, in a home of its
// own so the daemon it starts is private to the test. Without an audio device the daemon may not
// speak, but the tool must take the arguments: it answers 0, or at least no option error.
TEST(RealSpeechTool, TakesTheSpeakArguments)
{
    if (!fs::exists("/usr/bin/spd-say"))
        GTEST_SKIP() << "spd-say is not installed";
    TempDir home;
    ScopedEnv home_env { "HOME", home.path().string() };
    ScopedEnv runtime_env { "XDG_RUNTIME_DIR", home.path().string() };
    for (auto language : { std::optional<std::string>("en-US"), std::optional<std::string>() }) {
        std::vector<std::string> arguments { "20", "/usr/bin/spd-say" };
        for (auto& argument : zorva::speech_tool_arguments(1.0f, language, "-test"))
            arguments.push_back(std::move(argument));
        auto run = os::run_and_wait({ "timeout", arguments, os::Stdio::Null, os::Stdio::Null, os::Stdio::Capture });
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_NE(run->exit_code, 124) << "spd-say did not end within 20 s";
        EXPECT_EQ(run->error.find("nrecognized option"), std::string::npos) << run->error;
        if (run->exit_code != 0)
            std::cerr << "spd-say answered " << run->exit_code << ": " << run->error << '\n';
    }
    end_private_speech_daemon(home.path());
}

}
