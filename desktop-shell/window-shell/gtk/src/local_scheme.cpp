/*
 * Answers page requests for the local scheme from the application's assets. The engine calls
 * serve() for a request; asset_key() turns the address into a key, the assets give the body, and
 * finish() sends it with the type mime_type_of() picks from the key's ending. Registration hands
 * the engine a reference to the assets, which serve() gets back as its data pointer.
 */
#include "local_scheme.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <libsoup/soup.h>

#include <window_shell/backend.h>

namespace window_shell::gtk {

namespace {

using AssetsRef = std::shared_ptr<const Assets>;

struct MimeType {
    std::string_view extension;
    const char* name;
    // Only adds the charset to the Content-Type header; the JSON and SVG entries go out without
    // one.
    bool is_text = false;
};

constexpr std::array mime_types {
    MimeType { ".html", "text/html", true },
    MimeType { ".htm", "text/html", true },
    MimeType { ".js", "text/javascript", true },
    MimeType { ".mjs", "text/javascript", true },
    MimeType { ".css", "text/css", true },
    MimeType { ".json", "application/json" },
    MimeType { ".svg", "image/svg+xml" },
    MimeType { ".png", "image/png" },
    MimeType { ".jpg", "image/jpeg" },
    MimeType { ".jpeg", "image/jpeg" },
    MimeType { ".gif", "image/gif" },
    MimeType { ".webp", "image/webp" },
    MimeType { ".ico", "image/x-icon" },
    MimeType { ".woff", "font/woff" },
    MimeType { ".woff2", "font/woff2" },
    MimeType { ".ttf", "font/ttf" },
    MimeType { ".wasm", "application/wasm" },
    MimeType { ".txt", "text/plain", true },
};

// The match is case-sensitive and the first hit wins. No listed extension is a suffix of another,
// so table order does not matter: "/app.mjs" ends with ".mjs" but not with ".js". "/LOGO.PNG"
// falls through to the generic binary type.
MimeType mime_type_of(std::string_view key)
{
    for (auto const& type : mime_types) {
        if (key.ends_with(type.extension))
            return type;
    }
    return { "", "application/octet-stream" };
}

// The asset key a request names, or nothing when it names no asset of ours.
std::optional<std::string> asset_key(WebKitURISchemeRequest* request)
{
    // The path stays escaped here so that the unescape step below can still tell "%2F" from a real
    // slash. A query is split off from the path, so "/a.js?v=1" names "/a.js".
    g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (!uri || g_strcmp0(g_uri_get_host(uri), "localhost") != 0)
        return std::nullopt;
    // An escaped "/" would reach a key no plain path names, so it is refused.
    g_autofree char* path = g_uri_unescape_string(g_uri_get_path(uri), "/");
    // Null means a malformed or refused escape: "/my%20page.html" becomes "/my page.html", while
    // "/a%2Fb" gives null. An empty path fails the second test.
    if (!path || path[0] != '/')
        return std::nullopt;
    return std::string(path);
}

void finish(WebKitURISchemeRequest* request, guint status, MimeType const& type, std::string body)
{
    // The body moves to the heap and the GBytes takes it over without copying. The stream may be
    // read after this function returns, so the string is deleted only with the last reference to
    // the bytes.
    auto* text = new std::string(std::move(body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.name);
    // Text types carry their character set: the stored pages are UTF-8 and must not be guessed at.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    g_autofree char* content_type = g_strconcat(type.name, type.is_text ? "; charset=utf-8" : "", nullptr);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& assets = *static_cast<AssetsRef*>(data);
    auto key = asset_key(request);
    std::optional<std::string> body;
    // A null assets pointer ends in the same 404 as an unknown key. An asset that exists but is
    // empty still counts as found and answers 200.
    if (key && assets)
        body = assets->get(*key);
    if (!body) {
        finish(request, SOUP_STATUS_NOT_FOUND, { "", "text/plain", true }, "Not Found");
        return;
    }
    finish(request, SOUP_STATUS_OK, mime_type_of(*key), std::move(*body));
}

} // namespace

void register_local_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets)
{
    std::string const scheme(local_scheme);
    // The engine keeps this heap-held shared_ptr as the handler's data and deletes it through the
    // callback, so the assets live at least as long as the registration.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new AssetsRef(std::move(assets)),
                                           [](gpointer data) { delete static_cast<AssetsRef*>(data); });
    // Secure, so the pages count as a secure context and may reach https without mixed-content
    // blocks; CORS-enabled, so their own fetches of further assets work.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace window_shell::gtk
