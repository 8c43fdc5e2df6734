#include "bridge_request.h"

namespace window_shell::detail {

static constexpr std::string_view malformed = "malformed command request: ";

Result<BridgeRequest> parse_bridge_request(std::string_view payload)
{
    Json request = Json::parse(payload, nullptr, false);
    if (request.is_discarded())
        return failure(std::string(malformed) + "not JSON");
    if (!request.is_object())
        return failure(std::string(malformed) + "not a JSON object");
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string())
        return failure(std::string(malformed) + "no command name");

    BridgeRequest parsed;
    parsed.cmd = cmd->get<std::string>();
    auto raw = request.find("raw");
    if (raw != request.end() && raw->is_boolean() && raw->get<bool>()) {
        parsed.args_kind = CallState::ArgsKind::Raw;
        parsed.args = nullptr;
        return parsed;
    }
    auto args = request.find("args");
    if (args == request.end() || args->is_null())
        return parsed;
    parsed.args = std::move(*args);
    if (!parsed.args.is_object())
        parsed.args_kind = CallState::ArgsKind::NotObject;
    return parsed;
}

} // namespace window_shell::detail
