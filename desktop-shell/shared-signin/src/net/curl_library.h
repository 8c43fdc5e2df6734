#pragma once

#include <curl/curl.h>

// libcurl, loaded on the first web call instead of at program start. Linking it costs every
// start of the program about 8 ms (its own dependencies: TLS, Kerberos, LDAP, SSH), which the
// command-line modes cannot afford; most runs of them make no web call at all.
namespace shared_signin::detail {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
};

// The loaded and initialised library, or null when it cannot be loaded. Thread-safe; the
// library stays loaded for the life of the process.
[[nodiscard]] const CurlLibrary* curl_library();

} // namespace shared_signin::detail
