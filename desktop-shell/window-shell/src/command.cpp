/*
 * Gives a command handler typed access to one page call and lets only the first answer through.
 * The text and number readers go through value(), which refuses arguments that are not a JSON
 * object and tells a missing key from a present one; their errors are returned to the handler, not
 * sent to the page. A call destroyed unanswered is rejected by its destructor. Moving a call
 * leaves a null state behind, which name(), answered() and reply() allow for but the argument
 * readers do not.
 */
#include <cmath>

#include "app_core.h"

namespace window_shell {

using detail::CallState;

CommandCall::CommandCall(std::unique_ptr<CallState> state) : m_state(std::move(state)) {}

CommandCall::CommandCall(CommandCall&&) noexcept = default;

CommandCall& CommandCall::operator=(CommandCall&& other) noexcept
{
    // The call held so far moves into a local whose destructor rejects it if unanswered; assigning
    // m_state directly would drop it silently and leave its page promise pending. Self-assignment
    // is skipped because it would reject the live call.
    if (this != &other) {
        CommandCall dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

CommandCall::~CommandCall()
{
    // A page promise must never hang on a call nobody answered.
    if (m_state && !m_state->answered)
        reject("Command " + m_state->name + " ended without an answer");
}

const std::string& CommandCall::name() const
{
    static const std::string moved_from;
    return m_state ? m_state->name : moved_from;
}

App CommandCall::app() const
{
    return App(m_state->core);
}

Result<Window> CommandCall::window() const
{
    auto& core = *m_state->core;
    if (m_state->window_label.empty() || !core.has_window(m_state->window_label))
        return failure("Command " + m_state->name + " was not called from a webview window");
    return *core.find_window(m_state->window_label);
}

std::string CommandCall::argument_error(std::string_view key, std::string_view problem) const
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += name();
    text += "`: ";
    text += problem;
    return text;
}

Result<const Json*> CommandCall::value(std::string_view key) const
{
    switch (m_state->args_kind) {
    case CallState::ArgsKind::Raw:
        return failure(argument_error(key, "the arguments came as raw bytes, not as a JSON object"));
    case CallState::ArgsKind::NotObject:
        return failure(argument_error(key, "the arguments are not a JSON object"));
    case CallState::ArgsKind::Object:
        break;
    }
    auto found = m_state->args.find(key);
    if (found == m_state->args.end())
        return nullptr;
    // Points into this call's own arguments, so it is valid only while the call keeps them. A key
    // given as JSON null yields a pointer to that null, not nullptr.
    return &*found;
}

Result<std::string> CommandCall::text(std::string_view key) const
{
    auto value = this->value(key);
    if (!value)
        return failure(value.error());
    // JSON null does not count as missing here: it passes this check and fails the next one as not
    // a string.
    if (!*value)
        return failure(argument_error(key, "missing required key"));
    if (!(*value)->is_string())
        return failure(argument_error(key, "expected a string"));
    return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandCall::optional_text(std::string_view key) const
{
    auto value = this->value(key);
    if (!value)
        return failure(value.error());
    if (!*value || (*value)->is_null())
        return std::nullopt;
    if (!(*value)->is_string())
        return failure(argument_error(key, "expected a string"));
    return (*value)->get<std::string>();
}

Result<std::optional<double>> CommandCall::optional_f64(std::string_view key) const
{
    auto value = this->value(key);
    if (!value)
        return failure(value.error());
    if (!*value || (*value)->is_null())
        return std::nullopt;
    if (!(*value)->is_number())
        return failure(argument_error(key, "expected a number"));
    return (*value)->get<double>();
}

// A page cannot tell 3 from 3.0 (both are the same JavaScript number), so an integral float in
// range counts as the integer it equals.
static std::optional<std::uint64_t> as_u64(const Json& number)
{
    // Asked first because is_number_integer is also true for unsigned values, and a value above
    // the int64 maximum would turn negative when read as signed.
    if (number.is_number_unsigned())
        return number.get<std::uint64_t>();
    if (number.is_number_integer()) {
        auto signed_value = number.get<std::int64_t>();
        if (signed_value < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(signed_value);
    }
    if (number.is_number_float()) {
        double value = number.get<double>();
        constexpr double two_to_the_64 = 18446744073709551616.0;
        // The form !(value >= 0) refuses NaN as well. 3.0 gives 3, 3.5 fails the trunc test, and
        // 2^64 itself is refused because casting it to uint64 is undefined.
        if (!(value >= 0) || value >= two_to_the_64 || std::trunc(value) != value)
            return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

Result<std::optional<std::uint64_t>> CommandCall::optional_u64(std::string_view key) const
{
    auto value = this->value(key);
    if (!value)
        return failure(value.error());
    if (!*value || (*value)->is_null())
        return std::nullopt;
    auto number = as_u64(**value);
    if (!number)
        return failure(argument_error(key, "expected a non-negative integer"));
    return *number;
}

Result<std::shared_ptr<void>> CommandCall::state_of(std::type_index type, std::string_view parameter) const
{
    auto state = m_state->core->state(type);
    if (!state)
        return failure("state not registered for `" + std::string(parameter) + "` of command `" + name() + "`");
    return state;
}

void CommandCall::reply(Reply reply)
{
    if (!m_state || m_state->answered)
        return;
    // Set before respond runs, so a reply made from inside respond finds the call answered and
    // does nothing.
    m_state->answered = true;
    if (m_state->respond)
        m_state->respond(reply);
}

bool CommandCall::answered() const
{
    // A moved-from call counts as answered, since the duty to answer went with its state.
    return !m_state || m_state->answered;
}

} // namespace window_shell
