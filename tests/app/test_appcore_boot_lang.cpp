/*
 * Tests how the application finds the language chosen at install time: it asks the registry tool,
 * reads a number from the output and maps that to a language code. The three steps are first
 * checked as plain functions: the number, the code and the list of keys to ask. The fixture then
 * runs the whole lookup against a shell script named reg, the one program on PATH. Test and script
 * share a temporary folder: numbered answer files go in, a call log comes out. Answers must be
 * written before a query, and removing the log restarts the call count.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "boot_lang.h"
#include "test_appcore_support.h"

namespace {

using zorva::testing::ScopedEnv;
using zorva::testing::TempDir;

struct NumberCase {
    std::string name;
    std::string output;
    // No value means that the last piece is not a whole decimal number within 32 bits.
    std::optional<std::uint32_t> number;
};

class RegistryNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RegistryNumber, IsTheLastPieceReadAsUnsignedDecimal)
{
    EXPECT_EQ(zorva::registry_number(GetParam().output), GetParam().number);
}

// White space splits the text and the last piece alone counts, so a listing that ends in "REG_SZ
// 1065" gives 1065. Unicode spaces split as well: U+3000 parts REG_SZ from 1065, but in "1065",
// U+3000, "x" the last piece is x. Invalid UTF-8 spoils just the piece it stands in.
INSTANTIATE_TEST_SUITE_P(
    Output, RegistryNumber,
    ::testing::ValuesIn(std::vector<NumberCase> {
        { "reg_listing", "\r\nHKEY_CURRENT_USER\\Software\\zorva\\Zorva-programming\r\n    Installer Language    REG_SZ    1065\r\n\r\n", 1065 },
        { "bare_number", "1033", 1033 },
        { "plus_sign", "+3073", 3073 },
        { "lone_plus", "+", std::nullopt },
        { "lone_minus", "-", std::nullopt },
        { "negative", "-1065", std::nullopt },
        { "hexadecimal", "REG_DWORD 0x429", std::nullopt },
        { "largest_u32", "4294967295", 4294967295u },
        { "overflow", "4294967296", std::nullopt },
        { "trailing_letter", "1065a", std::nullopt },
        { "nothing", "", std::nullopt },
        { "only_white_space", " \t\r\n", std::nullopt },
        { "unicode_white_space_separates", "REG_SZ\u30001065\u00A0", 1065 },
        { "ideographic_space_is_not_a_digit", "1065\u3000x", std::nullopt },
        { "invalid_utf8_before_number", "\xff\xfe 1025", 1025 },
        { "invalid_utf8_in_piece", "10\xff" "65", std::nullopt },
        { "truncated_sequence_then_space", "\xe3\x80 1033", 1033 },
        { "arabic_digits_are_not_decimal", "\u0661\u0660", std::nullopt },
    }),
    [](auto const& info) { return info.param.name; });

// The low ten bits decide: 1065 is 0x429 and leaves 41, 3073 is 0xC01 and leaves 1, while 1031
// leaves 7, which has no code.
TEST(BootLangOf, MapsThePrimaryLanguage)
{
    EXPECT_EQ(zorva::boot_lang_of(1065), "fa");
    EXPECT_EQ(zorva::boot_lang_of(41), "fa");
    EXPECT_EQ(zorva::boot_lang_of(1033), "en");
    EXPECT_EQ(zorva::boot_lang_of(3073), "ar");
    EXPECT_EQ(zorva::boot_lang_of(1031), std::nullopt);
    // Bits above the low sixteen do not disturb the result.
    EXPECT_EQ(zorva::boot_lang_of(0x10000 | 1065), "fa");
}

window_shell::Identity identity(std::string identifier, std::optional<std::string> product_name,
                                std::optional<std::string> publisher = std::nullopt)
{
    window_shell::Identity result;
    result.identifier = std::move(identifier);
    result.product_name = std::move(product_name);
    result.publisher = std::move(publisher);
    return result;
}

TEST(BootLangRegistryKeys, FollowPublisherThenSecondIdentifierComponent)
{
    using Keys = std::vector<std::string>;
    EXPECT_EQ(zorva::boot_lang_registry_keys(identity("ir.zorva.desktop.programming", "Zorva-programming")),
              Keys { "HKCU\\Software\\zorva\\Zorva-programming" });
    // The publisher's key comes first; the identifier's second component follows as a fallback.
    EXPECT_EQ(zorva::boot_lang_registry_keys(identity("ir.zorva.desktop", "P", "Maker")),
              (Keys { "HKCU\\Software\\Maker\\P", "HKCU\\Software\\zorva\\P" }));
    EXPECT_EQ(zorva::boot_lang_registry_keys(identity("ir.zorva", "P")), Keys { "HKCU\\Software\\zorva\\P" });
    // An empty second component still yields a key, with two backslashes in a row. An identifier
    // without a dot has no such component and yields none.
    EXPECT_EQ(zorva::boot_lang_registry_keys(identity("ir.", "P")), Keys { "HKCU\\Software\\\\P" });
    EXPECT_EQ(zorva::boot_lang_registry_keys(identity("nodot", "P")), Keys {});
}

// A stand-in for the Windows registry tool: it logs its arguments and answers call n with the
// file n.out of its folder, printing nothing when there is none.
class StandInReg : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto script = m_dir.path() / "reg";
        // The script counts the log's lines after adding its own, so the first call is number 1.
        // It needs just shell built-ins and /bin/cat by full path, because PATH holds nothing
        // else. It exits with 1 even after printing an answer, so the lookup must go by standard
        // output and not by the status.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "dir=\"${0%/*}\"\n"
                                 "printf '%s|' \"$@\" >> \"$dir/calls.log\"\n"
                                 "printf '\\n' >> \"$dir/calls.log\"\n"
                                 "n=0\n"
                                 "while IFS= read -r line; do n=$((n+1)); done < \"$dir/calls.log\"\n"
                                 "[ -f \"$dir/$n.out\" ] && /bin/cat \"$dir/$n.out\"\n"
                                 "printf 'ERROR: The system was unable to find the specified registry key or value.\\n' >&2\n"
                                 "exit 1\n";
        ::chmod(script.c_str(), 0755);
    }

    void answer(int call, const std::string& output) { std::ofstream(m_dir.path() / (std::to_string(call) + ".out")) << output; }

    // Without a call there is no log file, and the list is empty.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream log(m_dir.path() / "calls.log");
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

    // PATH is narrowed for the length of one lookup and put back on return.
    std::string query(const window_shell::Identity& who)
    {
        ScopedEnv path("PATH", m_dir.path().string());
        return zorva::find_boot_lang(who);
    }

    TempDir m_dir;
};

std::string reg_listing(const std::string& value)
{
    return "\r\nHKEY_CURRENT_USER\\Software\\zorva\\Zorva-programming\r\n    Installer Language    REG_SZ    " + value + "\r\n\r\n";
}

TEST_F(StandInReg, ReadsTheInstallerLanguageOfTheProductKey)
{
    struct Case {
        const char* value;
        const char* boot_lang;
    };
    for (auto [value, boot_lang] : { Case { "1065", "fa" }, Case { "1033", "en" }, Case { "3073", "ar" }, Case { "1031", "" } }) {
        SCOPED_TRACE(value);
        // Restarts the count, so that each case is call 1 and reads 1.out.
        std::filesystem::remove(m_dir.path() / "calls.log");
        answer(1, reg_listing(value));
        EXPECT_EQ(query(identity("ir.zorva.desktop.programming", "Zorva-programming")), boot_lang);
        // The script puts a bar after each argument, which shows that the value name travels as
        // one argument, space included.
        EXPECT_EQ(calls(), std::vector<std::string> { "query|HKCU\\Software\\zorva\\Zorva-programming|/v|Installer Language|" });
    }
}

TEST_F(StandInReg, NoNumberTriesTheNextKeyAndAnUnknownLanguageStops)
{
    // 0x429 is 1065 in hexadecimal, but it does not read as a decimal number, so the second key is
    // asked.
    answer(1, "    Installer Language    REG_DWORD    0x429\r\n");
    answer(2, reg_listing("1033"));
    EXPECT_EQ(query(identity("ir.zorva.desktop", "P", "Maker")), "en");
    EXPECT_EQ(calls().size(), 2u);

    std::filesystem::remove(m_dir.path() / "calls.log");
    // 1031 is a number without a code: the search ends there, although 2.out still holds 1033.
    answer(1, reg_listing("1031"));
    EXPECT_EQ(query(identity("ir.zorva.desktop", "P", "Maker")), "");
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(StandInReg, MissingValueAndMissingProductName)
{
    // Nothing on standard output (the tool's complaint goes to standard error): no language.
    EXPECT_EQ(query(identity("ir.zorva.desktop.programming", std::nullopt)), "");
    // A missing product name leaves the key's last part empty, and the key is still asked.
    EXPECT_EQ(calls(), std::vector<std::string> { "query|HKCU\\Software\\zorva\\|/v|Installer Language|" });
}

TEST_F(StandInReg, IdentifierWithoutDotStartsNoChild)
{
    EXPECT_EQ(query(identity("nodot", "Zorva-programming")), "");
    EXPECT_TRUE(calls().empty());
}

TEST(BootLang, NoRegProgramGivesNoLanguage)
{
    // With an empty folder as PATH no reg can be started, and that failure gives the empty string
    // too.
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(zorva::find_boot_lang(identity("ir.zorva.desktop.programming", "Zorva-programming")), "");
}

}
