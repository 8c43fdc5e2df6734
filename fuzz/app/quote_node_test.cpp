// Quotes a few thousand random texts and has node evaluate each literal as strict code: every one
// must be a single string token whose value is the text, with ill-formed UTF-8 replaced the way
// the web platform's own decoder replaces it.
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <text/unicode.h>

#include "child_process.h"
#include "page_scripts.h"

namespace {

// Each answer is null or the reason the literal failed. TextDecoder keeps a leading byte-order
// mark only when told to; the quoting keeps it too.
constexpr std::string_view read_back_program = R"JS(
const vm = require('vm');
const pairs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const oneToken = /^"(?:[^"\\\n\r\u2028\u2029]|\\[^\n\r\u2028\u2029])*"$/su;
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
process.stdout.write(JSON.stringify(pairs.map(([hex, literal]) => {
  if (!oneToken.test(literal)) return 'not a single string token';
  try {
    const value = vm.runInNewContext('"use strict";\n' + literal + ';\n', {});
    if (typeof value !== 'string') return 'not a string';
    const expected = decoder.decode(Buffer.from(hex, 'hex'));
    return value === expected ? null : 'read back as ' + JSON.stringify(value);
  } catch (e) {
    return String(e);
  }
})));
)JS";

// Code points a quoting rule is most likely to get wrong, beside random ones.
constexpr char32_t awkward_code_points[] = {
    '"', '\\', '\'', '`', '$', '{', '\0', '0', '7', '8', '\n', '\r', '\t', '\v', '\f', 0x7F, 0x85, 0xA0,
    0x2028, 0x2029, 0xFEFF, 0x0301, 0x200C, 0x200D, 0xFFFD, 0xFFFE, 0xFFFF, 0xE000, 0x10FFFF, 0x1F600,
    0xE0041, 0x0650, 0x09BE,
};

class TextMaker {
public:
    TextMaker(std::uint64_t seed, bool stray_bytes) : m_random(seed), m_stray_bytes(stray_bytes) {}

    std::string next()
    {
        std::string text;
        auto pieces = pick(0, 40);
        for (unsigned piece = 0; piece < pieces; ++piece)
            append_piece(text);
        return text;
    }

private:
    unsigned pick(unsigned lowest, unsigned highest)
    {
        return std::uniform_int_distribution<unsigned>(lowest, highest)(m_random);
    }

    void append_piece(std::string& text)
    {
        switch (pick(0, m_stray_bytes ? 4 : 3)) {
        case 0:
            text += static_cast<char>(pick(0, 0x7F));
            break;
        case 1:
            unicode::append_utf8(text, awkward_code_points[pick(0, std::size(awkward_code_points) - 1)]);
            break;
        case 2:
            unicode::append_utf8(text, pick_below_10000());
            break;
        case 3:
            unicode::append_utf8(text, pick(0x10000, 0x10FFFF));
            break;
        default:
            // A lead or continuation byte on its own, or the front of a longer sequence.
            if (pick(0, 1) == 0) {
                text += static_cast<char>(pick(0x80, 0xFF));
            } else {
                std::string whole;
                unicode::append_utf8(whole, pick(0, 1) == 0 ? pick_below_10000() : pick(0x10000, 0x10FFFF));
                text += whole.substr(0, pick(1, whole.size() - 1));
            }
            break;
        }
    }

    // A code point from U+0080 to U+FFFF that is no surrogate, which is no character of its own.
    char32_t pick_below_10000()
    {
        char32_t code_point = pick(0x80, 0xFFFF - 0x800);
        return code_point >= 0xD800 ? code_point + 0x800 : code_point;
    }

    std::mt19937_64 m_random;
    bool m_stray_bytes;
};

std::string hex_of(std::string_view bytes)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

struct RandomCase {
    std::string name;
    std::uint64_t seed;
    bool stray_bytes;
};

void PrintTo(const RandomCase& test_case, std::ostream* out)
{
    *out << test_case.name;
}

class QuoteRandomTexts : public testing::TestWithParam<RandomCase> { };

TEST_P(QuoteRandomTexts, NodeReadsEachLiteralBackAsTheText)
{
    constexpr int count = 3000;
    TextMaker maker(GetParam().seed, GetParam().stray_bytes);
    std::vector<std::string> texts;
    nlohmann::json pairs = nlohmann::json::array();
    for (int index = 0; index < count; ++index) {
        auto text = maker.next();
        pairs.push_back({ hex_of(text), zorva::quote_script_string(text) });
        texts.push_back(std::move(text));
    }
    auto output = zorva_test::run_child({ ZORVA_NODE, "-e", std::string(read_back_program) }, { .input = pairs.dump() });
    ASSERT_EQ(output.exit_code, 0) << output.err;
    auto answers = nlohmann::json::parse(output.out);
    ASSERT_EQ(answers.size(), texts.size());
    int failures = 0;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (answers[index].is_null())
            continue;
        ADD_FAILURE() << answers[index].get<std::string>() << " for the text " << hex_of(texts[index])
                      << " quoted as " << pairs[index][1].get<std::string>();
        if (++failures == 10)
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(PageScripts, QuoteRandomTexts,
                         testing::Values(RandomCase { "well_formed", 0x5eed0001, false },
                                         RandomCase { "with_stray_bytes", 0x5eed0002, true }),
                         [](const auto& info) { return info.param.name; });

}
