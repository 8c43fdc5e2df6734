#include "speech_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <os/process.h>

namespace zorva {

namespace {

using window_shell::CommandCall;

constexpr std::string_view speech_program = "spd-say";

struct Scalar {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};

// Decodes the UTF-8 sequence at the start of `text`. Overlong forms, surrogates and values past
// U+10FFFF are invalid; an invalid byte is taken alone, so every walk moves forward.
Scalar decode_scalar(std::string_view text)
{
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length)
        return {};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (byte(index) & 0x3F);
    }
    constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return { value, length, true };
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// The cancel run stops whatever an earlier speak started; its own failure changes nothing.
void cancel_speech()
{
    (void)os::run_and_wait(os::ProcessSpec { std::string(speech_program), { "-C" } });
}

// Float to int32 the way a saturating conversion does it: out-of-range values stick to the ends,
// and a value that is not a number becomes 0.
std::int32_t saturating_int32(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}

std::optional<std::string> find_tts_backend()
{
    auto probe = os::run_and_wait(os::ProcessSpec { "which", { std::string(speech_program) }, os::Stdio::Inherit,
                                                    os::Stdio::Null, os::Stdio::Null });
    if (!probe || probe->exit_code != 0)
        return std::nullopt;
    return std::string(speech_program);
}

std::string_view speech_text_prefix(std::string_view text)
{
    std::size_t end = 0;
    for (std::size_t count = 0; count < max_speech_characters && end < text.size(); ++count)
        end += decode_scalar(text.substr(end)).length;
    return text.substr(0, end);
}

bool is_blank_text(std::string_view text)
{
    while (!text.empty()) {
        auto scalar = decode_scalar(text);
        if (!scalar.valid || !is_white_space(scalar.value))
            return false;
        text.remove_prefix(scalar.length);
    }
    return true;
}

window_shell::Result<float> read_speech_rate(const CommandCall& call)
{
    auto value = call.value("rate");
    if (!value)
        return std::unexpected(value.error());
    if (*value == nullptr || (*value)->is_null())
        return 1.0f;
    if (!(*value)->is_number())
        return window_shell::failure(call.argument_error("rate", "expected a number"));
    return static_cast<float>((*value)->get<double>());
}

std::string speech_rate_value(float rate)
{
    // Every step stays in float, so a rate gives the same value as it always has.
    float scaled = (std::clamp(rate, 0.1f, 2.0f) - 1.0f) * 100.0f;
    std::int32_t value = std::clamp(saturating_int32(std::round(scaled)), -100, 100);
    return std::to_string(value);
}

std::vector<std::string> speech_tool_arguments(float rate, const std::optional<std::string>& lang, std::string_view text)
{
    std::vector<std::string> arguments { "-r", speech_rate_value(rate) };
    if (auto language = speech_language_value(lang)) {
        arguments.push_back("-l");
        arguments.push_back(std::move(*language));
    }
    // After the end of the options, a text that begins with "-" is spoken, never taken as an option.
    arguments.push_back("--");
    arguments.emplace_back(text);
    return arguments;
}

std::optional<std::string> speech_language_value(const std::optional<std::string>& lang)
{
    if (!lang)
        return std::nullopt;
    return lang->substr(0, lang->find_first_of("-_"));
}

void tts_available_command(CommandCall& call)
{
    // Probed once for the life of the process; the answer never changes afterwards. A function-local
    // static is initialised exactly once even should a call ever come from another thread.
    static const bool available = find_tts_backend().has_value();
    call.resolve(available);
}

void tts_stop_command(CommandCall& call)
{
    if (find_tts_backend())
        cancel_speech();
    call.resolve(nullptr);
}

void tts_speak_command(CommandCall& call)
{
    // 1. Every argument is read before the tool is looked for, so argument errors come first.
    auto text = call.text("text");
    if (!text)
        return call.reject(text.error());
    auto lang = call.optional_text("lang");
    if (!lang)
        return call.reject(lang.error());
    auto rate = read_speech_rate(call);
    if (!rate)
        return call.reject(rate.error());

    // 2. A fresh probe, so a tool installed or removed while the program runs is followed.
    if (!find_tts_backend())
        return call.reject("no tts backend");

    // 3-4. Only the first characters are spoken; a text of white space alone starts nothing.
    auto spoken = speech_text_prefix(*text);
    if (is_blank_text(spoken))
        return call.resolve(nullptr);

    // 5. Whatever is still being said stops before the new text begins.
    cancel_speech();

    // 6-9. The speech itself runs on in its own process; only a failed start is reported.
    auto started = os::spawn_detached(os::ProcessSpec { std::string(speech_program), speech_tool_arguments(*rate, *lang, spoken),
                                                        os::Stdio::Inherit, os::Stdio::Null, os::Stdio::Null });
    if (!started)
        return call.reject(started.error());
    call.resolve(nullptr);
}

}
