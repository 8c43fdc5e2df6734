#include <shared_signin/record.h>

#include <array>
#include <limits>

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

// Reads a record from the SAX events of the parser, which (unlike a parsed document) shows
// repeated keys and whether a number was written as an integer.
class RecordReader {
public:
    using json = nlohmann::json;

    bool null() { return scalar(Value::Other); }
    bool boolean(bool) { return scalar(Value::Other); }
    bool number_integer(json::number_integer_t value) { return integer(value); }
    bool number_unsigned(json::number_unsigned_t value)
    {
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return scalar(Value::Other);
        return integer(static_cast<std::int64_t>(value));
    }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(Value::Other); }
    bool string(json::string_t& value)
    {
        m_string = std::move(value);
        return scalar(Value::String);
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t)
    {
        if (m_depth == 0) {
            m_form = Form::Object;
            ++m_depth;
            return true;
        }
        return enter_nested();
    }
    bool end_object() { return leave(); }
    bool start_array(std::size_t)
    {
        if (m_depth == 0) {
            m_form = Form::Array;
            ++m_depth;
            return true;
        }
        return enter_nested();
    }
    bool end_array() { return leave(); }

    bool key(json::string_t& name)
    {
        if (m_depth != 1)
            return true;
        m_field = field_named(name);
        if (m_field == Field::Ignored)
            return true;
        // A known member given twice is ambiguous; the text is not a record.
        auto index = static_cast<std::size_t>(m_field);
        if (m_seen[index])
            return false;
        m_seen[index] = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<SharedRecord> record() const
    {
        if (!m_closed)
            return std::nullopt;
        if (m_form == Form::Array && m_elements < 3)
            return std::nullopt;
        if (!m_seen[index_of(Field::V)] || !m_seen[index_of(Field::UserId)] || !m_seen[index_of(Field::RefreshToken)])
            return std::nullopt;
        return m_record;
    }

private:
    enum class Form { None, Object, Array };
    enum class Field : std::size_t { V, UserId, RefreshToken, UpdatedAt, Ignored };
    enum class Value { Integer, String, Other };

    static constexpr std::size_t index_of(Field field) { return static_cast<std::size_t>(field); }

    static Field field_named(std::string_view name)
    {
        if (name == "v")
            return Field::V;
        if (name == "user_id")
            return Field::UserId;
        if (name == "refresh_token")
            return Field::RefreshToken;
        if (name == "updated_at")
            return Field::UpdatedAt;
        return Field::Ignored;
    }

    // The field that a value at the top level of the record fills in.
    std::optional<Field> field_for_value()
    {
        if (m_form == Form::Object)
            return m_field;
        // The array form lists v, user_id, refresh_token and updated_at; a fifth value is too many.
        if (m_elements >= 4)
            return std::nullopt;
        Field field = static_cast<Field>(m_elements++);
        m_seen[index_of(field)] = true;
        return field;
    }

    bool integer(std::int64_t value)
    {
        m_integer = value;
        return scalar(Value::Integer);
    }

    bool scalar(Value kind)
    {
        if (m_depth == 0)
            return false;
        if (m_depth > 1)
            return true;
        auto field = field_for_value();
        if (!field)
            return false;
        switch (*field) {
        case Field::V:
            if (kind != Value::Integer || m_integer < 0 || m_integer > 255)
                return false;
            m_record.v = static_cast<std::uint8_t>(m_integer);
            return true;
        case Field::UserId:
            if (kind != Value::String)
                return false;
            m_record.user_id = std::move(m_string);
            return true;
        case Field::RefreshToken:
            if (kind != Value::String)
                return false;
            m_record.refresh_token = std::move(m_string);
            return true;
        case Field::UpdatedAt:
            if (kind != Value::Integer)
                return false;
            m_record.updated_at = m_integer;
            return true;
        case Field::Ignored:
            return true;
        }
        return false;
    }

    bool enter_nested()
    {
        // Only the values of ignored members may be containers.
        if (m_depth == 1) {
            auto field = field_for_value();
            if (!field || *field != Field::Ignored)
                return false;
        }
        ++m_depth;
        return true;
    }

    bool leave()
    {
        --m_depth;
        if (m_depth == 0)
            m_closed = true;
        return true;
    }

    Form m_form { Form::None };
    std::size_t m_depth { 0 };
    bool m_closed { false };
    Field m_field { Field::Ignored };
    std::array<bool, 4> m_seen {};
    std::size_t m_elements { 0 };
    std::int64_t m_integer { 0 };
    std::string m_string;
    SharedRecord m_record { .v = 0, .user_id = {}, .refresh_token = {}, .updated_at = 0 };
};

std::optional<SharedRecord> parse_record_json(std::string_view text)
{
    // The parser skips a byte-order mark, but it is no JSON white space.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    RecordReader reader;
    try {
        if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false))
            return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return reader.record();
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
