// Hands arbitrary bytes to the command bridge of the window shell, once as a whole request and
// once as the arguments of an admitted command, and reads the arguments with every reader of the
// shell. Every request must be answered; the request reader must answer a request or an error
// text; each argument reader must answer what the JSON value under its key allows (a string, a
// number, a non-negative integer) or the shell's argument error naming the command and the key.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <window_shell/backend.h>
#include <window_shell/testing.h>
#include <window_shell/window_shell.h>

#include "bridge_request.h"

namespace {

using window_shell::CommandCall;
using window_shell::Json;
using window_shell::Result;

constexpr std::string_view probe = "probe";
constexpr std::size_t max_keys_read = 8;

enum class ArgsState { Object, Raw, NotObject };

// What the handler should find, worked out from the payload without the shell's help.
struct Expected {
    ArgsState state = ArgsState::Object;
    Json args = Json::object();
    std::vector<std::string> keys;
};

Expected g_expected;

std::optional<Expected> expected_request(std::string_view payload)
{
    Json request = Json::parse(payload, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
        return std::nullopt;
    Expected expected;
    if (request.contains("raw") && request["raw"] == true)
        expected.state = ArgsState::Raw;
    else if (request.contains("args") && !request["args"].is_null())
        expected.args = request["args"];
    if (expected.state == ArgsState::Object && !expected.args.is_object())
        expected.state = ArgsState::NotObject;
    expected.keys = { "k", "" };
    if (expected.args.is_object()) {
        for (const auto& [key, value] : expected.args.items()) {
            if (expected.keys.size() == max_keys_read)
                break;
            expected.keys.push_back(key);
        }
    }
    return expected;
}

const Json* value_under(std::string_view key)
{
    if (!g_expected.args.is_object())
        return nullptr;
    auto found = g_expected.args.find(key);
    return found == g_expected.args.end() ? nullptr : &*found;
}

template <class T>
void check_error(const Result<T>& read, const CommandCall& call, std::string_view key)
{
    if (read)
        __builtin_trap();
    std::string prefix = "invalid args `" + std::string(key) + "` for command `" + call.name() + "`: ";
    if (!read.error().starts_with(prefix) || read.error().size() == prefix.size())
        __builtin_trap();
}

// The non-negative integer a JSON number stands for, if it stands for one within 64 bits.
std::optional<std::uint64_t> reference_u64(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        return number < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(number));
    }
    if (!value.is_number_float())
        return std::nullopt;
    double number = value.get<double>();
    if (!(number >= 0.0) || number >= 18446744073709551616.0 || std::floor(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

void check_readers(const CommandCall& call, std::string_view key)
{
    auto text = call.text(key);
    auto optional_text = call.optional_text(key);
    auto f64 = call.optional_f64(key);
    auto u64 = call.optional_u64(key);
    if (g_expected.state != ArgsState::Object) {
        check_error(text, call, key);
        check_error(optional_text, call, key);
        check_error(f64, call, key);
        check_error(u64, call, key);
        return;
    }

    const Json* value = value_under(key);
    bool absent = !value || value->is_null();
    if (value && value->is_string()) {
        if (!text || *text != value->get<std::string>() || !optional_text || *optional_text != *text)
            __builtin_trap();
    } else {
        check_error(text, call, key);
        if (!absent)
            check_error(optional_text, call, key);
        else if (!optional_text || *optional_text)
            __builtin_trap();
    }

    if (absent) {
        if (!f64 || *f64 || !u64 || *u64)
            __builtin_trap();
        return;
    }
    if (value->is_number()) {
        if (!f64 || !*f64 || **f64 != value->get<double>() || !std::isfinite(**f64))
            __builtin_trap();
    } else {
        check_error(f64, call, key);
    }
    if (auto integer = reference_u64(*value)) {
        if (!u64 || *u64 != integer)
            __builtin_trap();
    } else {
        check_error(u64, call, key);
    }
}

bool handle(CommandCall& call)
{
    if (call.name() != probe)
        return false;
    for (const auto& key : g_expected.keys)
        check_readers(call, key);
    call.resolve(true);
    return true;
}

window_shell::testing::Harness& harness()
{
    static auto* const harness = [] {
        window_shell::AppContext context;
        context.package.name = "zorva";
        context.package.version = *window_shell::SemVer::parse("1.0.0");
        context.config.identity.identifier = "ir.zorva.desktop.fuzz";
        context.access = *window_shell::testing::allow({ std::string(probe) }, { "main" }, "https://*.zorva.example");
        auto* built = new window_shell::testing::Harness(std::move(context), handle);
        if (!built->built())
            __builtin_trap();
        return built;
    }();
    return *harness;
}

void check_request(std::string payload)
{
    auto parsed = window_shell::detail::parse_bridge_request(payload);
    auto expected = expected_request(payload);
    if (parsed.has_value() != expected.has_value())
        __builtin_trap();
    if (!parsed && !parsed.error().starts_with("malformed command request: "))
        __builtin_trap();
    if (expected)
        g_expected = std::move(*expected);

    auto reply = harness().invoke_payload("main", window_shell::local_origin, std::move(payload));
    bool probed = parsed && parsed->cmd == probe;
    if (probed ? reply != window_shell::Reply(true) : reply.has_value() || reply.error().empty())
        __builtin_trap();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_request(std::string(input));
    check_request("{\"cmd\":\"probe\",\"args\":" + std::string(input) + "}");
    return 0;
}
