#include "speech_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <os/process.h>
#include <text/unicode.h>

namespace zorva {

namespace {

using window_shell::CommandCall;

constexpr std::string_view speech_program = "spd-say";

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
    // A byte that starts no well-formed sequence is taken alone, so every step moves forward.
    std::size_t end = 0;
    for (std::size_t count = 0; count < max_speech_characters && end < text.size(); ++count) {
        auto scalar = unicode::decode_one(text.substr(end));
        end += scalar ? scalar->length : 1;
    }
    return text.substr(0, end);
}

bool is_blank_text(std::string_view text)
{
    return unicode::trim_white_space(text).empty();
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
