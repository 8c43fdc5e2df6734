#include "bridge_request.h"

#include <memory>
#include <optional>

#include <simdjson.h>

namespace window_shell::detail {

namespace {

constexpr std::string_view malformed = "malformed command request: ";

// The fast reader's buffers grow to the largest request so far and serve the next one, since a
// self-update sends dozens of large pieces in a row; grown past this, they are let go after use.
constexpr std::size_t kept_reader_capacity = std::size_t { 8 } << 20;

using Element = simdjson::dom::element;
using ElementType = simdjson::dom::element_type;

// The value as the rest of the shell reads it, every string copied once out of the reader's
// buffer. Recursion is bounded by the fast reader's own depth limit.
std::optional<Json> to_json(Element element)
{
    switch (element.type()) {
    case ElementType::OBJECT: {
        simdjson::dom::object members;
        if (element.get_object().get(members))
            return std::nullopt;
        Json object = Json::object();
        for (auto [key, value] : members) {
            auto member = to_json(value);
            if (!member)
                return std::nullopt;
            // A repeated key keeps its last value, as with the reference reader.
            object[std::string(key)] = std::move(*member);
        }
        return object;
    }
    case ElementType::ARRAY: {
        simdjson::dom::array items;
        if (element.get_array().get(items))
            return std::nullopt;
        Json array = Json::array();
        for (Element item : items) {
            auto value = to_json(item);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
        }
        return array;
    }
    case ElementType::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
    case ElementType::INT64: {
        auto number = element.get_int64().value_unsafe();
        // The reference reader keeps every integer written without a minus sign as unsigned.
        if (number >= 0)
            return Json(static_cast<std::uint64_t>(number));
        return Json(number);
    }
    case ElementType::UINT64:
        return Json(element.get_uint64().value_unsafe());
    case ElementType::DOUBLE:
        return Json(element.get_double().value_unsafe());
    case ElementType::BOOL:
        return Json(element.get_bool().value_unsafe());
    case ElementType::NULL_VALUE:
        return Json(nullptr);
    }
    return std::nullopt;
}

// Reads the requests the page script makes with vector instructions, where the reference reader
// takes a self-update's megabyte pieces one character at a time. What it refuses (any syntax
// error, but also nesting past its depth limit, integers past 64 bits or a leading byte-order
// mark) goes to the reference reader, so each text still reads exactly as it always has.
std::optional<Json> read_fast(std::string_view payload)
{
    thread_local std::unique_ptr<simdjson::dom::parser> reader;
    if (!reader)
        reader = std::make_unique<simdjson::dom::parser>();
    Element root;
    std::optional<Json> value;
    if (reader->parse(payload.data(), payload.size()).get(root) == simdjson::SUCCESS)
        value = to_json(root);
    if (reader->capacity() > kept_reader_capacity)
        reader.reset();
    return value;
}

Json read_reference(std::string_view payload)
{
    return Json::parse(payload, nullptr, false);
}

} // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view payload)
{
    auto fast = read_fast(payload);
    Json request = fast ? std::move(*fast) : read_reference(payload);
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
