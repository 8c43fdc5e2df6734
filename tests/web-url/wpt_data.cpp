/*
 * Reads a JSON test file and makes names for its rows. Because the JSON parser rejects a lone
 * surrogate escape, the raw text is repaired before it is parsed, by a scan that copies everything
 * else unchanged.
 */
#include "wpt_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace web_url::testing {

namespace {

// Setting bit 0x20 turns 'A' to 'F' into 'a' to 'f', so one range check covers both cases.
bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

unsigned escape_value(const std::string& text, std::size_t at)
{
    return static_cast<unsigned>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
}

// Checks the length first, so it may be asked about any position, even past the end. escape_value
// makes no checks of its own and relies on a yes from here.
bool is_escape(const std::string& text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return false;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i]))
            return false;
    }
    return true;
}

std::string replace_lone_surrogates(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escaped backslash is copied as a pair. Otherwise its second half, followed by
        // "uD800", would look like an escape although the string holds plain text.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.append("\\\\");
            ++i;
            continue;
        }
        if (!is_escape(text, i)) {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = escape_value(text, i);
        bool high = value >= 0xD800 && value <= 0xDBFF;
        bool low = value >= 0xDC00 && value <= 0xDFFF;
        // A high half counts only with a low half right behind it, six characters on. Both are
        // copied, 12 characters in all: 11 are skipped here and one by the loop.
        if (high && is_escape(text, i + 6) && escape_value(text, i + 6) >= 0xDC00 && escape_value(text, i + 6) <= 0xDFFF) {
            out.append(text, i, 12);
            i += 11;
        } else if (high || low) {
            out.append("\\uFFFD");
            i += 5;
        } else {
            out.append(text, i, 6);
            i += 5;
        }
    }
    return out;
}

}

nlohmann::json load_wpt_json(std::string_view file_name)
{
    std::ifstream file(std::string(WEB_URL_TEST_DATA_DIR) + "/" + std::string(file_name), std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open test data " + std::string(file_name));
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

std::string case_name(std::size_t index, std::string_view text)
{
    std::string name = "case" + std::to_string(index);
    std::size_t kept = 0;
    bool in_word = false;
    for (char c : text) {
        if (kept >= 40)
            break;
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            if (!in_word)
                name.push_back('_');
            in_word = true;
            name.push_back(c);
            ++kept;
        } else {
            in_word = false;
        }
    }
    return name;
}

}
