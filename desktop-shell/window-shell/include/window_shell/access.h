#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <web_url/url.h>
#include <web_url/url_pattern.h>
#include <window_shell/result.h>

namespace window_shell {

// A shell-style wildcard over window labels: `*`, `?`, `[...]` and `[!...]`; the whole label must
// match, case-sensitively, with "/" and "\" counted as the same character.
class LabelPattern {
public:
    [[nodiscard]] static Result<LabelPattern> compile(std::string_view source);
    [[nodiscard]] bool matches(std::string_view label) const;
    const std::string& source() const { return m_source; }

private:
    // Most patterns are a plain label or a plain prefix followed by one "*"; those are matched
    // by a comparison instead of the general wildcard walk.
    enum class Shape : unsigned char { Literal, Prefix, General };

    static Shape shape_of(std::string_view source);
    LabelPattern(std::string source, Shape shape) : m_source(std::move(source)), m_shape(shape) {}
    std::string m_source;
    Shape m_shape = Shape::General;
};

enum class AccessContext { Local, Remote };

struct AccessEntry {
    AccessContext context = AccessContext::Local;
    std::optional<web_url::UrlPattern> url_pattern {}; // Remote only
    std::string url_pattern_source {};                 // Remote only
    std::vector<LabelPattern> windows {};
    std::vector<LabelPattern> webviews {};
    std::optional<std::uint64_t> scope_id {};
};

using AccessTable = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

// The command access resolved at build time: which command key may be called from which pages
// and windows.
struct ResolvedAccess {
    bool has_app_manifest = false;
    AccessTable allowed;
    AccessTable denied;
};

// Where a call comes from: the calling document's own origin, never its top page's.
struct CallOrigin {
    bool local = false;
    std::optional<web_url::Url> url {}; // the origin when remote; none admits no remote entry
};

// The check's input for a call from a document whose origin is `recorded`, in the form
// `self.origin` gives it. Only local_origin (backend.h) is local; a remote origin must be exactly the
// serialization of a tuple origin. An opaque origin ("null"), an empty text, another host of the
// local scheme or anything else matches no entry, so every command is refused.
[[nodiscard]] CallOrigin call_origin_of_document(std::string_view recorded);

// The check every command call passes before any handler runs. It refers to `access`, which
// must outlive it (the application keeps its context for its whole life).
class AccessCheck {
public:
    explicit AccessCheck(const ResolvedAccess& access);
    ~AccessCheck();
    AccessCheck(AccessCheck&&) noexcept;
    AccessCheck& operator=(AccessCheck&&) noexcept;

    [[nodiscard]] bool admits(std::string_view key, std::string_view window_label,
                              std::string_view webview_label, const CallOrigin& origin) const;

    // The text a refused call is answered with.
    static std::string refusal_text(std::string_view key);

private:
    struct Table;
    std::unique_ptr<Table> m_table;
};

} // namespace window_shell
