#include <window_shell/access.h>
#include <window_shell/backend.h>

#include <unordered_map>

#include <text/unicode.h>

namespace window_shell {

namespace {

// One code point of UTF-8 text at `index`, advancing it; a byte that starts no well-formed
// sequence stands for itself, so any label can be matched.
char32_t next_code_point(std::string_view text, std::size_t& index)
{
    auto decoded = unicode::decode_one(text.substr(index));
    if (!decoded)
        return static_cast<unsigned char>(text[index++]);
    index += decoded->length;
    return decoded->code_point;
}

// "/" and "\" are one character to a label pattern.
char32_t separator_twin(char32_t c)
{
    return c == '\\' ? '/' : c == '/' ? '\\' : c;
}

bool same_character(char32_t a, char32_t b)
{
    return a == b || separator_twin(a) == b;
}

// Finds the end of the class opening at `open` (one past its "]"); npos when it never closes.
// A "]" right after "[" or "[!" belongs to the class.
std::size_t class_end(std::string_view pattern, std::size_t open)
{
    std::size_t index = open + 1;
    if (index < pattern.size() && pattern[index] == '!')
        ++index;
    if (index < pattern.size() && pattern[index] == ']')
        ++index;
    auto close = pattern.find(']', index);
    return close == std::string_view::npos ? close : close + 1;
}

// Whether `c` is in the class spanning [open, end) of the pattern. Its members lie between the
// "[" (and "!") and the closing "]", never empty by the rule of class_end.
bool class_contains(std::string_view pattern, std::size_t open, std::size_t end, char32_t c)
{
    std::size_t index = open + 1;
    bool negated = pattern[index] == '!';
    if (negated)
        ++index;
    std::size_t close = end - 1;
    bool found = false;
    while (index < close) {
        char32_t low = next_code_point(pattern, index);
        if (index + 1 < close && pattern[index] == '-') {
            ++index;
            char32_t high = next_code_point(pattern, index);
            found = found || (low <= c && c <= high) || (low <= separator_twin(c) && separator_twin(c) <= high);
        } else {
            found = found || same_character(low, c);
        }
    }
    return found != negated;
}

bool glob_matches(std::string_view pattern, std::string_view label)
{
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_l = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            star_p = p;
            star_l = l;
            continue;
        }
        if (p < pattern.size()) {
            std::size_t next_l = l;
            char32_t c = next_code_point(label, next_l);
            if (pattern[p] == '?') {
                ++p;
                l = next_l;
                continue;
            }
            if (pattern[p] == '[') {
                std::size_t end = class_end(pattern, p);
                if (end != std::string_view::npos && class_contains(pattern, p, end, c)) {
                    p = end;
                    l = next_l;
                    continue;
                }
            } else {
                std::size_t next_p = p;
                if (same_character(next_code_point(pattern, next_p), c)) {
                    p = next_p;
                    l = next_l;
                    continue;
                }
            }
        }
        // Mismatch: let the last "*" take one more character, if there was one.
        if (star_p == std::string_view::npos)
            return false;
        next_code_point(label, star_l);
        p = star_p;
        l = star_l;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view> {}(text); }
};

using EntryIndex = std::unordered_map<std::string_view, const std::vector<AccessEntry>*, TransparentHash, std::equal_to<>>;

EntryIndex index_of(const AccessTable& table)
{
    EntryIndex index;
    for (const auto& [key, entries] : table)
        index.emplace(key, &entries);
    return index;
}

bool origin_matches(const AccessEntry& entry, const CallOrigin& origin)
{
    if (entry.context == AccessContext::Local)
        return origin.local;
    return !origin.local && origin.url && entry.url_pattern && entry.url_pattern->test(*origin.url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label)
{
    for (const auto& pattern : patterns) {
        if (pattern.matches(label))
            return true;
    }
    return false;
}

} // namespace

// An ASCII pattern without "?", "[", separators (which match each other) and with at most one
// "*", at its end, compares bytes exactly as the wildcard walk compares characters.
LabelPattern::Shape LabelPattern::shape_of(std::string_view source)
{
    for (char c : source) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return Shape::General;
    }
    auto special = source.find_first_of("*?[/\\");
    if (special == std::string_view::npos)
        return Shape::Literal;
    if (special == source.size() - 1 && source[special] == '*')
        return Shape::Prefix;
    return Shape::General;
}

Result<LabelPattern> LabelPattern::compile(std::string_view source)
{
    for (std::size_t index = 0; index < source.size(); ++index) {
        if (source[index] != '[')
            continue;
        auto end = class_end(source, index);
        if (end == std::string_view::npos)
            return failure("invalid label pattern `" + std::string(source) + "`: unclosed character class");
        index = end - 1;
    }
    return LabelPattern(std::string(source), shape_of(source));
}

bool LabelPattern::matches(std::string_view label) const
{
    switch (m_shape) {
    case Shape::Literal:
        return label == m_source;
    case Shape::Prefix:
        return label.starts_with(std::string_view(m_source).substr(0, m_source.size() - 1));
    case Shape::General:
        break;
    }
    return glob_matches(m_source, label);
}

// The tables are indexed by key once, so a check allocates nothing.
struct AccessCheck::Table {
    explicit Table(const ResolvedAccess& resolved)
        : access(resolved)
        , allowed(index_of(access.allowed))
        , denied(index_of(access.denied))
    {
    }

    const ResolvedAccess& access;
    EntryIndex allowed;
    EntryIndex denied;
};

AccessCheck::AccessCheck(const ResolvedAccess& access) : m_table(std::make_unique<Table>(access)) {}
AccessCheck::~AccessCheck() = default;
AccessCheck::AccessCheck(AccessCheck&&) noexcept = default;
AccessCheck& AccessCheck::operator=(AccessCheck&&) noexcept = default;

bool AccessCheck::admits(std::string_view key, std::string_view window_label, std::string_view webview_label,
                         const CallOrigin& origin) const
{
    // Without its own manifest the application's commands are its own business; the shell's are
    // always checked.
    if (!m_table->access.has_app_manifest && !key.starts_with("plugin:"))
        return true;
    if (m_table->denied.contains(key))
        return false;
    auto found = m_table->allowed.find(key);
    if (found == m_table->allowed.end())
        return false;
    // An entry needs both a matching label and a matching origin; the label is the cheaper test,
    // so it goes first and a refused window costs no URL pattern match.
    for (const auto& entry : *found->second) {
        if (!any_matches(entry.webviews, webview_label) && !any_matches(entry.windows, window_label))
            continue;
        if (origin_matches(entry, origin))
            return true;
    }
    return false;
}

CallOrigin call_origin_of_document(std::string_view recorded)
{
    if (recorded == local_origin)
        return { .local = true };
    // An origin that does not read back as itself (a path, user information, a scheme without
    // tuple origins, "null") is no origin a document of an admitted page could have.
    auto url = web_url::parse(recorded);
    if (!url || url->origin() != recorded)
        return {};
    return { .url = std::move(*url) };
}

std::string AccessCheck::refusal_text(std::string_view key)
{
    return "Command " + std::string(key) + " not allowed by ACL";
}

} // namespace window_shell
