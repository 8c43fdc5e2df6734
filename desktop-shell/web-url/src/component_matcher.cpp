#include "pattern_parser.h"

#include <web_url/url_pattern.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace web_url::detail {

namespace {

// Matching is plain backtracking over the parts, trying alternatives in the
// order a regex engine would (lazy segment groups, greedy everything else).
// Patterns with repeated wildcards can make that exponential, so the search has
// a step budget; running out of it counts as "no match", which is the safe
// answer for an access check.
constexpr int step_budget = 1 << 20;
// Each nested step is a stack frame; long inputs against repeated groups stop
// here rather than exhausting the stack.
constexpr int depth_limit = 4000;

// The position of the first line break at or after start; the regex dot stops there.
std::size_t find_line_break(std::string_view text, std::size_t start = 0)
{
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r')
            return i;
    }
    return std::string_view::npos;
}

bool has_line_break(std::string_view text) { return find_line_break(text) != std::string_view::npos; }

class Matcher {
public:
    Matcher(const std::vector<Part>& parts, char delimiter, std::string_view text)
        : m_parts(parts)
        , m_delimiter(delimiter)
        , m_text(text)
    {
        auto bits = std::min(memo_bits, (parts.size() + 1) * (text.size() + 1));
        for (auto& table : m_failed)
            std::fill_n(table.begin(), (bits + 63) / 64, 0);
    }

    bool run() { return match(0, 0); }

private:
    // Whether a part matches from a position depends on nothing else, so a
    // failure found once is remembered in a small table on the stack. That
    // keeps nested repetitions from re-trying the same states; inputs too long
    // for the table go without it.
    enum Memo { MatchFrom, ListTailFrom, RepeatFrom, MemoCount };
    static constexpr std::size_t memo_bits = 32768;

    bool known_failure(Memo memo, std::size_t part_index, std::size_t position) const
    {
        auto bit = part_index * (m_text.size() + 1) + position;
        return bit < memo_bits && (m_failed[memo][bit / 64] >> (bit % 64) & 1);
    }

    bool remember(Memo memo, std::size_t part_index, std::size_t position, bool matched)
    {
        auto bit = part_index * (m_text.size() + 1) + position;
        if (!matched && bit < memo_bits)
            m_failed[memo][bit / 64] |= std::uint64_t(1) << (bit % 64);
        return matched;
    }

    bool spend() { return --m_budget >= 0; }

    struct Nesting {
        explicit Nesting(int& depth)
            : m_depth(++depth)
        {
        }
        ~Nesting() { --m_depth; }
        bool too_deep() const { return m_depth > depth_limit; }
        int& m_depth;
    };

    bool has_at(std::size_t position, std::string_view literal) const
    {
        return m_text.substr(position).starts_with(literal);
    }

    bool match(std::size_t part_index, std::size_t position)
    {
        if (known_failure(MatchFrom, part_index, position))
            return false;
        return remember(MatchFrom, part_index, position, match_uncached(part_index, position));
    }

    bool match_uncached(std::size_t part_index, std::size_t position)
    {
        Nesting nesting(m_depth);
        if (!spend() || nesting.too_deep())
            return false;
        if (part_index == m_parts.size())
            return position == m_text.size();
        const Part& part = m_parts[part_index];
        if (part.type == PartType::FixedText)
            return match_fixed(part_index, position);
        // A group matches once, optionally, or repeatedly. Repeated with a prefix or suffix, each
        // round repeats them too ("/a/b" for "/:x+"); without them the wildcard itself repeats.
        bool has_affixes = !part.prefix.empty() || !part.suffix.empty();
        switch (part.modifier) {
        case Modifier::None:
            return match_affixed(part_index, position);
        case Modifier::Optional:
            return match_affixed(part_index, position) || match(part_index + 1, position);
        case Modifier::OneOrMore:
            return has_affixes ? match_list(part_index, position) : match_repeated(part_index, position, true);
        case Modifier::ZeroOrMore:
            return has_affixes ? (match_list(part_index, position) || match(part_index + 1, position))
                               : match_repeated(part_index, position, false);
        }
        return false;
    }

    bool match_fixed(std::size_t part_index, std::size_t position)
    {
        const Part& part = m_parts[part_index];
        const auto& literal = part.value;
        switch (part.modifier) {
        case Modifier::None:
            return has_at(position, literal) && match(part_index + 1, position + literal.size());
        case Modifier::Optional:
            return (has_at(position, literal) && match(part_index + 1, position + literal.size())) || match(part_index + 1, position);
        default: {
            std::size_t count = 0;
            while (!literal.empty() && has_at(position + count * literal.size(), literal))
                ++count;
            std::size_t minimum = part.modifier == Modifier::OneOrMore ? 1 : 0;
            for (std::size_t repeats = count + 1; repeats-- > minimum;) {
                if (match(part_index + 1, position + repeats * literal.size()))
                    return true;
            }
            return false;
        }
        }
    }

    // Calls next(end) for each end of one wildcard match starting at position,
    // in the order the regex would try them; stops at the first success.
    template <class Next>
    bool each_wildcard_end(const Part& part, std::size_t position, Next next)
    {
        if (part.type == PartType::SegmentWildcard) {
            std::size_t limit = m_delimiter ? m_text.find(m_delimiter, position) : std::string_view::npos;
            if (limit == std::string_view::npos)
                limit = m_text.size();
            for (std::size_t end = position + 1; end <= limit; ++end) {
                if (next(end))
                    return true;
            }
            return false;
        }
        // A full wildcard stops at line breaks like the regex dot does.
        std::size_t limit = find_line_break(m_text, position);
        if (limit == std::string_view::npos)
            limit = m_text.size();
        for (std::size_t end = limit + 1; end-- > position;) {
            if (next(end))
                return true;
        }
        return false;
    }

    // prefix, one wildcard match, suffix.
    bool match_affixed(std::size_t part_index, std::size_t position)
    {
        const Part& part = m_parts[part_index];
        if (!has_at(position, part.prefix))
            return false;
        return each_wildcard_end(part, position + part.prefix.size(), [&](std::size_t end) {
            return has_at(end, part.suffix) && match(part_index + 1, end + part.suffix.size());
        });
    }

    // prefix, wildcard, then any number of (suffix prefix wildcard), then suffix.
    bool match_list(std::size_t part_index, std::size_t position)
    {
        const Part& part = m_parts[part_index];
        if (!has_at(position, part.prefix))
            return false;
        return each_wildcard_end(part, position + part.prefix.size(), [&](std::size_t end) { return match_list_tail(part_index, end); });
    }

    bool match_list_tail(std::size_t part_index, std::size_t position)
    {
        if (known_failure(ListTailFrom, part_index, position))
            return false;
        return remember(ListTailFrom, part_index, position, match_list_tail_uncached(part_index, position));
    }

    bool match_list_tail_uncached(std::size_t part_index, std::size_t position)
    {
        Nesting nesting(m_depth);
        if (!spend() || nesting.too_deep())
            return false;
        const Part& part = m_parts[part_index];
        if (has_at(position, part.suffix) && has_at(position + part.suffix.size(), part.prefix)) {
            auto start = position + part.suffix.size() + part.prefix.size();
            bool found = each_wildcard_end(part, start, [&](std::size_t end) { return end > position && match_list_tail(part_index, end); });
            if (found)
                return true;
        }
        return has_at(position, part.suffix) && match(part_index + 1, position + part.suffix.size());
    }

    // A wildcard repeated without affixes: each further round must consume text,
    // as an empty round of a regex loop is rejected.
    bool match_repeated(std::size_t part_index, std::size_t position, bool at_least_once)
    {
        const Part& part = m_parts[part_index];
        if (at_least_once)
            return each_wildcard_end(part, position, [&](std::size_t end) { return match_repeated(part_index, end, false); });
        if (known_failure(RepeatFrom, part_index, position))
            return false;
        return remember(RepeatFrom, part_index, position, match_more_rounds(part_index, position));
    }

    bool match_more_rounds(std::size_t part_index, std::size_t position)
    {
        const Part& part = m_parts[part_index];
        Nesting nesting(m_depth);
        if (!spend() || nesting.too_deep())
            return false;
        bool found = each_wildcard_end(part, position, [&](std::size_t end) { return end > position && match_repeated(part_index, end, false); });
        return found || match(part_index + 1, position);
    }

    const std::vector<Part>& m_parts;
    char m_delimiter;
    std::string_view m_text;
    int m_budget { step_budget };
    int m_depth { 0 };
    // Only the words that states of this input can reach are cleared.
    std::array<std::array<std::uint64_t, memo_bits / 64>, MemoCount> m_failed;
};

}

CompiledComponent::CompiledComponent() = default;
CompiledComponent::CompiledComponent(const CompiledComponent&) = default;
CompiledComponent::CompiledComponent(CompiledComponent&&) noexcept = default;
CompiledComponent& CompiledComponent::operator=(const CompiledComponent&) = default;
CompiledComponent& CompiledComponent::operator=(CompiledComponent&&) noexcept = default;
CompiledComponent::~CompiledComponent() = default;

CompiledComponent::CompiledComponent(std::vector<Part> parts, char delimiter)
    : m_parts(std::move(parts))
    , m_delimiter(delimiter)
{
    // The common shapes of access patterns skip the general matcher: "*", plain
    // text, "*.example.com" and "/app/*".
    auto is_bare_wildcard = [](const Part& part) {
        return part.type == PartType::FullWildcard && part.prefix.empty() && part.suffix.empty();
    };
    auto is_plain_text = [](const Part& part) { return part.type == PartType::FixedText && part.modifier == Modifier::None; };
    if (m_parts.empty()) {
        m_shape = Shape::Exactly;
    } else if (m_parts.size() == 1 && is_bare_wildcard(m_parts[0])) {
        m_shape = Shape::Anything;
    } else if (m_parts.size() == 1 && is_plain_text(m_parts[0])) {
        m_shape = Shape::Exactly;
        m_exact = m_parts[0].value;
    } else if (m_parts.size() == 2 && is_bare_wildcard(m_parts[0]) && is_plain_text(m_parts[1])) {
        m_shape = Shape::AnythingThenSuffix;
        m_exact = m_parts[1].value;
    } else if (m_parts.size() == 2 && is_plain_text(m_parts[0]) && is_bare_wildcard(m_parts[1])) {
        m_shape = Shape::PrefixThenAnything;
        m_exact = m_parts[0].value;
    }
}

namespace {

}

bool CompiledComponent::matches(std::string_view text) const
{
    switch (m_shape) {
    case Shape::Anything:
        return !has_line_break(text);
    case Shape::Exactly:
        return text == m_exact;
    case Shape::AnythingThenSuffix:
        return text.ends_with(m_exact) && !has_line_break(text.substr(0, text.size() - m_exact.size()));
    case Shape::PrefixThenAnything:
        return text.starts_with(m_exact) && !has_line_break(text.substr(m_exact.size()));
    case Shape::General:
        break;
    }
    return Matcher(m_parts, m_delimiter, text).run();
}

}
