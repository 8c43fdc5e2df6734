// Reads arbitrary bytes as a stored shared record, directly and through the credential-store
// layer, and compares the answer with a plain reference reader built on the parsed document
// (where that reader can judge the text at all). A
// record that is answered must satisfy the writer's rules (version 1, user id and refresh token
// alphabets and lengths), and what the writer makes of it must read back as the same record. The
// same bytes also describe a record for the writer: a valid one reads back unchanged, an invalid
// one never reads back at all.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <shared_signin/memory_vault.h>
#include <shared_signin/record.h>
#include <shared_signin/vault.h>

namespace {

using shared_signin::SharedRecord;
using Json = nlohmann::json;

constexpr std::string_view user_id_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view token_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_~";

bool only_from(std::string_view text, std::string_view alphabet)
{
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

bool follows_writer_rules(const SharedRecord& record)
{
    return record.v == 1 && !record.user_id.empty() && record.user_id.size() <= 64
        && only_from(record.user_id, user_id_alphabet) && record.refresh_token.size() >= 16
        && record.refresh_token.size() <= 4096 && only_from(record.refresh_token, token_alphabet);
}

bool is_known_key(std::string_view key)
{
    return key == "v" || key == "user_id" || key == "refresh_token" || key == "updated_at";
}

bool is_int64(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

// Fills `record` from the four values in record order (`updated_at` may be absent).
bool read_values(const Json* v, const Json* user_id, const Json* refresh_token, const Json* updated_at, SharedRecord& record)
{
    if (!v->is_number_integer() || !is_int64(*v) || v->get<std::int64_t>() < 0 || v->get<std::int64_t>() > 255)
        return false;
    if (!user_id->is_string() || !refresh_token->is_string())
        return false;
    if (updated_at && !is_int64(*updated_at))
        return false;
    record.v = static_cast<std::uint8_t>(v->get<std::int64_t>());
    record.user_id = user_id->get<std::string>();
    record.refresh_token = refresh_token->get<std::string>();
    record.updated_at = updated_at ? updated_at->get<std::int64_t>() : 0;
    return true;
}

std::optional<SharedRecord> reference_record(std::string_view text)
{
    // A byte-order mark is no JSON white space. A NUL byte can stand nowhere in JSON text,
    // though the reference parser takes one as the end of its input.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    bool repeated = false;
    std::set<std::string> seen;
    auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            auto key = parsed.get<std::string>();
            if (is_known_key(key) && !seen.insert(key).second)
                repeated = true;
        }
        return true;
    };
    Json document = Json::parse(text, watch_keys, false);
    if (document.is_discarded() || repeated)
        return std::nullopt;

    SharedRecord record;
    if (document.is_object()) {
        auto member = [&](const char* key) -> const Json* {
            auto found = document.find(key);
            return found == document.end() ? nullptr : &*found;
        };
        if (!member("v") || !member("user_id") || !member("refresh_token"))
            return std::nullopt;
        if (!read_values(member("v"), member("user_id"), member("refresh_token"), member("updated_at"), record))
            return std::nullopt;
    } else if (document.is_array()) {
        if (document.size() < 3 || document.size() > 4)
            return std::nullopt;
        if (!read_values(&document[0], &document[1], &document[2], document.size() == 4 ? &document[3] : nullptr, record))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!follows_writer_rules(record))
        return std::nullopt;
    return record;
}

// The reference parser refuses two things that the record's reader checks for form only in the
// members it does not use: numbers beyond the range of a double, and \u escapes that name a lone
// surrogate. Where the reference stops at one of them, a record the reader answers is held to
// its own rules below instead.
bool reference_stops_at_a_lenient_detail(std::string_view text)
{
    try {
        (void)Json::parse(text);
    } catch (const Json::out_of_range& error) {
        return error.id == 406;
    } catch (const Json::parse_error& error) {
        return std::string_view { error.what() }.find("surrogate") != std::string_view::npos;
    } catch (const Json::exception&) {
    }
    return false;
}

void check_stored_text(std::string_view text)
{
    auto record = shared_signin::shared_record_from_json(text);
    auto reference = reference_record(text);
    if (record != reference && !(record && !reference && reference_stops_at_a_lenient_detail(text)))
        __builtin_trap();
    if (record) {
        if (!follows_writer_rules(*record) || !shared_signin::user_id_is_valid(record->user_id)
            || !shared_signin::refresh_token_is_valid(record->refresh_token))
            __builtin_trap();
        if (shared_signin::shared_record_from_json(shared_signin::shared_record_to_json(*record)) != record)
            __builtin_trap();
    }

    // The credential-store layer answers exactly what the reader answers.
    shared_signin::MemoryVault vault;
    auto names = shared_signin::vault_entry_names("example.zorva.signin");
    vault.put(names, std::string(text));
    auto stored = shared_signin::read_shared_record(vault, names);
    if (!stored || *stored != record)
        __builtin_trap();
}

// Mostly alphabet bytes, so that valid records are common; now and then any byte.
std::string text_over(FuzzedDataProvider& input, std::size_t length, std::string_view alphabet)
{
    std::string text;
    for (std::size_t index = 0; index < length && input.remaining_bytes() > 0; ++index) {
        auto byte = input.ConsumeIntegral<std::uint8_t>();
        text += byte < 240 ? alphabet[byte % alphabet.size()] : static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
    }
    return text;
}

void check_written_record(FuzzedDataProvider& input)
{
    SharedRecord record;
    record.v = input.ConsumeBool() ? 1 : input.ConsumeIntegral<std::uint8_t>();
    record.updated_at = input.ConsumeIntegral<std::int64_t>();
    record.user_id = text_over(input, input.ConsumeIntegralInRange<std::size_t>(0, 66), user_id_alphabet);
    record.refresh_token = text_over(input, input.ConsumeIntegralInRange<std::size_t>(14, 4100), token_alphabet);

    auto text = shared_signin::shared_record_to_json(record);
    auto read = shared_signin::shared_record_from_json(text);
    if (!follows_writer_rules(record)) {
        if (read)
            __builtin_trap();
        return;
    }
    std::string expected = "{\"v\":1,\"user_id\":\"" + record.user_id + "\",\"refresh_token\":\"" + record.refresh_token
        + "\",\"updated_at\":" + std::to_string(record.updated_at) + "}";
    if (text != expected || read != record)
        __builtin_trap();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_stored_text(std::string_view(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    check_written_record(input);
    return 0;
}
