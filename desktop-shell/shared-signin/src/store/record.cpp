#include <shared_signin/record.h>

#include <text/unicode.h>

#include <array>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

namespace shared_signin {

namespace {

constexpr bool is_ascii_alphanumeric(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

constexpr bool is_token_byte(unsigned char byte)
{
    switch (byte) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~':
        return true;
    default:
        return is_ascii_alphanumeric(byte);
    }
}

constexpr bool is_user_id_byte(unsigned char byte)
{
    return is_ascii_alphanumeric(byte) || byte == '_' || byte == '-';
}

std::string json_string(std::string_view text)
{
    // Valid records never need escaping; the replacing handler only keeps the writer total.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// How a string's escapes are treated: decoded into its value, or only checked for their form.
enum class Escapes { Decode, CheckOnly };

// A number as written; `integer` holds its value when it is written without fraction or
// exponent and fits 64 bits.
struct JsonNumber {
    std::optional<std::int64_t> integer;
};

// A cursor over a JSON text that holds no NUL byte, so a NUL stands for the end. The record's
// own members are read exactly; the values of the members it does not use are only checked for
// their form, so a number of any size or a string with a lone surrogate escape there leaves the
// record as valid as the maker's other applications find it.
class JsonCursor {
public:
    explicit JsonCursor(std::string_view text)
        : m_text(text)
    {
    }

    // JSON white space is blank, tab, line feed and carriage return only.
    void skip_white_space()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    [[nodiscard]] bool at_end() const { return m_at == m_text.size(); }

    // The next byte after white space; NUL at the end.
    char peek()
    {
        skip_white_space();
        return at_end() ? '\0' : m_text[m_at];
    }

    bool take(char expected)
    {
        if (peek() != expected)
            return false;
        ++m_at;
        return true;
    }

    std::optional<std::string> string(Escapes escapes)
    {
        if (!take('"'))
            return std::nullopt;
        std::string value;
        for (;;) {
            if (at_end())
                return std::nullopt;
            auto byte = static_cast<unsigned char>(m_text[m_at++]);
            if (byte == '"')
                return value;
            if (byte < 0x20)
                return std::nullopt;
            if (byte != '\\') {
                value += static_cast<char>(byte);
                continue;
            }
            if (!escape(escapes, value))
                return std::nullopt;
        }
    }

    std::optional<JsonNumber> number()
    {
        skip_white_space();
        std::size_t start = m_at;
        take_byte('-');
        // No leading zeros: a 0 is a whole integer part.
        if (!take_byte('0') && !take_digits())
            return std::nullopt;
        std::size_t integer_end = m_at;
        if (take_byte('.') && !take_digits())
            return std::nullopt;
        if (take_byte('e') || take_byte('E')) {
            if (!take_byte('+'))
                take_byte('-');
            if (!take_digits())
                return std::nullopt;
        }
        JsonNumber number;
        std::int64_t value = 0;
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + integer_end;
        if (integer_end == m_at) {
            auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc {} && end == last)
                number.integer = value;
        }
        return number;
    }

    // Any JSON value, checked for its form only. Containers are tracked on a list, not by
    // recursion, so deep nesting cannot exhaust the stack.
    bool skip_value()
    {
        std::string open;
        for (;;) {
            char first = peek();
            if (first == '{' || first == '[') {
                ++m_at;
                char close = first == '{' ? '}' : ']';
                if (!take(close)) {
                    open += first;
                    if (first == '{' && !skip_member_name())
                        return false;
                    continue;
                }
            } else if (!skip_scalar()) {
                return false;
            }
            // After a value: close the containers it ends, or go on with the next element.
            for (;;) {
                if (open.empty())
                    return true;
                if (take(',')) {
                    if (open.back() == '{' && !skip_member_name())
                        return false;
                    break;
                }
                if (!take(open.back() == '{' ? '}' : ']'))
                    return false;
                open.pop_back();
            }
        }
    }

private:
    bool take_byte(char expected)
    {
        if (at_end() || m_text[m_at] != expected)
            return false;
        ++m_at;
        return true;
    }

    bool take_digits()
    {
        std::size_t start = m_at;
        while (!at_end() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        return m_at > start;
    }

    bool take_literal(std::string_view literal)
    {
        if (m_text.substr(m_at, literal.size()) != literal)
            return false;
        m_at += literal.size();
        return true;
    }

    std::optional<char32_t> hex_unit()
    {
        if (m_text.size() - m_at < 4)
            return std::nullopt;
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            char digit = m_text[m_at++];
            unit <<= 4;
            if (digit >= '0' && digit <= '9')
                unit |= static_cast<char32_t>(digit - '0');
            else if (digit >= 'a' && digit <= 'f')
                unit |= static_cast<char32_t>(digit - 'a' + 10);
            else if (digit >= 'A' && digit <= 'F')
                unit |= static_cast<char32_t>(digit - 'A' + 10);
            else
                return std::nullopt;
        }
        return unit;
    }

    // The escape after a backslash. A decoded \u escape must name a character: a high surrogate
    // only together with the low one that follows it.
    bool escape(Escapes escapes, std::string& value)
    {
        if (at_end())
            return false;
        char kind = m_text[m_at++];
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            value += kind;
            return true;
        case 'b':
            value += '\b';
            return true;
        case 'f':
            value += '\f';
            return true;
        case 'n':
            value += '\n';
            return true;
        case 'r':
            value += '\r';
            return true;
        case 't':
            value += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        auto unit = hex_unit();
        if (!unit)
            return false;
        if (escapes == Escapes::CheckOnly)
            return true;
        if (unicode::is_low_surrogate(*unit))
            return false;
        if (unicode::is_high_surrogate(*unit)) {
            if (!take_byte('\\') || !take_byte('u'))
                return false;
            auto low = hex_unit();
            if (!low || !unicode::is_low_surrogate(*low))
                return false;
            unicode::append_utf8(value, unicode::from_surrogate_pair(*unit, *low));
            return true;
        }
        unicode::append_utf8(value, *unit);
        return true;
    }

    bool skip_member_name() { return string(Escapes::CheckOnly) && take(':'); }

    bool skip_scalar()
    {
        switch (peek()) {
        case '"':
            return string(Escapes::CheckOnly).has_value();
        case 't':
            return take_literal("true");
        case 'f':
            return take_literal("false");
        case 'n':
            return take_literal("null");
        default:
            return number().has_value();
        }
    }

    std::string_view m_text;
    std::size_t m_at { 0 };
};

enum class Field : std::size_t { V, UserId, RefreshToken, UpdatedAt };

std::optional<Field> field_named(std::string_view name)
{
    if (name == "v")
        return Field::V;
    if (name == "user_id")
        return Field::UserId;
    if (name == "refresh_token")
        return Field::RefreshToken;
    if (name == "updated_at")
        return Field::UpdatedAt;
    return std::nullopt;
}

// The record's fields as read, and which of them were given.
struct RecordFields {
    SharedRecord record { .v = 0, .user_id = {}, .refresh_token = {}, .updated_at = 0 };
    std::array<bool, 4> seen {};

    bool& given(Field field) { return seen[static_cast<std::size_t>(field)]; }
};

// `v` is an integer from 0 to 255 and `updated_at` one of 64 bits; a fraction, an exponent or
// null does not count. The two texts are JSON strings, their escapes decoded.
bool read_field(JsonCursor& cursor, Field field, SharedRecord& record)
{
    switch (field) {
    case Field::V: {
        auto number = cursor.number();
        if (!number || !number->integer || *number->integer < 0 || *number->integer > 255)
            return false;
        record.v = static_cast<std::uint8_t>(*number->integer);
        return true;
    }
    case Field::UserId:
    case Field::RefreshToken: {
        auto text = cursor.string(Escapes::Decode);
        if (!text)
            return false;
        (field == Field::UserId ? record.user_id : record.refresh_token) = std::move(*text);
        return true;
    }
    case Field::UpdatedAt: {
        auto number = cursor.number();
        if (!number || !number->integer)
            return false;
        record.updated_at = *number->integer;
        return true;
    }
    }
    return false;
}

// The object form: the four members in any order, others ignored; a known member given twice
// is ambiguous, so the text is then no record.
bool read_object_form(JsonCursor& cursor, RecordFields& fields)
{
    if (!cursor.take('{'))
        return false;
    if (cursor.take('}'))
        return true;
    do {
        auto name = cursor.string(Escapes::Decode);
        if (!name || !cursor.take(':'))
            return false;
        auto field = field_named(*name);
        if (!field) {
            if (!cursor.skip_value())
                return false;
            continue;
        }
        if (fields.given(*field))
            return false;
        fields.given(*field) = true;
        if (!read_field(cursor, *field, fields.record))
            return false;
    } while (cursor.take(','));
    return cursor.take('}');
}

// The array form: v, user_id, refresh_token and, optionally, updated_at in that order.
bool read_array_form(JsonCursor& cursor, RecordFields& fields)
{
    if (!cursor.take('['))
        return false;
    if (cursor.take(']'))
        return true;
    std::size_t index = 0;
    do {
        if (index == fields.seen.size())
            return false;
        auto field = static_cast<Field>(index++);
        fields.given(field) = true;
        if (!read_field(cursor, field, fields.record))
            return false;
    } while (cursor.take(','));
    return cursor.take(']');
}

std::optional<SharedRecord> parse_record_json(std::string_view text)
{
    // No NUL byte can stand in a JSON text, and every string in it is UTF-8. A byte-order mark
    // is no JSON white space, so it is refused as the first value's first byte.
    if (text.find('\0') != std::string_view::npos || !unicode::is_valid_utf8(text))
        return std::nullopt;
    JsonCursor cursor { text };
    RecordFields fields;
    char first = cursor.peek();
    bool read = first == '{' ? read_object_form(cursor, fields) : first == '[' && read_array_form(cursor, fields);
    cursor.skip_white_space();
    if (!read || !cursor.at_end())
        return std::nullopt;
    if (!fields.given(Field::V) || !fields.given(Field::UserId) || !fields.given(Field::RefreshToken))
        return std::nullopt;
    return fields.record;
}

} // namespace

bool token_has_invalid_char(std::string_view text)
{
    for (unsigned char byte : text) {
        if (!is_token_byte(byte))
            return true;
    }
    return false;
}

bool user_id_is_valid(std::string_view user_id)
{
    if (user_id.empty() || user_id.size() > user_id_max_length)
        return false;
    for (unsigned char byte : user_id) {
        if (!is_user_id_byte(byte))
            return false;
    }
    return true;
}

bool refresh_token_is_valid(std::string_view refresh_token)
{
    return refresh_token.size() >= refresh_token_min_length && refresh_token.size() <= refresh_token_max_length
        && !token_has_invalid_char(refresh_token);
}

std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token)
{
    if (!user_id_is_valid(user_id) || !refresh_token_is_valid(refresh_token))
        return std::nullopt;
    return SharedRecord {
        .v = shared_record_version,
        .user_id = std::string { user_id },
        .refresh_token = std::string { refresh_token },
        .updated_at = now_unix_ms(),
    };
}

std::string shared_record_to_json(const SharedRecord& record)
{
    std::string text = "{\"v\":";
    text += std::to_string(record.v);
    text += ",\"user_id\":";
    text += json_string(record.user_id);
    text += ",\"refresh_token\":";
    text += json_string(record.refresh_token);
    text += ",\"updated_at\":";
    text += std::to_string(record.updated_at);
    text += '}';
    return text;
}

std::optional<SharedRecord> shared_record_from_json(std::string_view text)
{
    auto record = parse_record_json(text);
    if (!record)
        return std::nullopt;
    if (record->v != shared_record_version || !user_id_is_valid(record->user_id) || !refresh_token_is_valid(record->refresh_token))
        return std::nullopt;
    return record;
}

} // namespace shared_signin
