#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <window_shell/command.h>
#include <window_shell/result.h>

// Text-to-speech for the panel's pages through the command-line speech tool, where one exists.
namespace zorva {

// Synchronous bodies; they run on the main thread and answer the call before they return.
void tts_available_command(window_shell::CommandCall& call);
void tts_speak_command(window_shell::CommandCall& call);
void tts_stop_command(window_shell::CommandCall& call);

// The speech program's name when `which` finds it on PATH; probes afresh at every call.
std::optional<std::string> find_tts_backend();

// The longest text spoken at once, in Unicode scalar values.
inline constexpr std::size_t max_speech_characters = 400;

// The first max_speech_characters characters of `text` (a byte that is not valid UTF-8 counts as
// one character).
std::string_view speech_text_prefix(std::string_view text);
// Whether `text` holds nothing but Unicode white space.
bool is_blank_text(std::string_view text);

// The speech rate a page asks for: absent or null is 1, any JSON number is taken as a float.
[[nodiscard]] window_shell::Result<float> read_speech_rate(const window_shell::CommandCall& call);
// The tool's "-r" value, -100..100 with 0 the normal speed: the rate clamped to 0.1..2.0, less 1,
// in hundredths, rounded half away from zero.
std::string speech_rate_value(float rate);
// The speak run's arguments: "-r" and the rate value, "-l" and the language value when a language
// was given, then the end of the options and the text, which is therefore never read as an option.
std::vector<std::string> speech_tool_arguments(float rate, const std::optional<std::string>& lang,
                                               std::string_view text);
// The tool's "-l" value: the language up to its first "-" or "_"; none when no language was given.
std::optional<std::string> speech_language_value(const std::optional<std::string>& lang);

}
