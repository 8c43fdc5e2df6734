/*
 * Opens libcurl at run time and fills one table of function pointers for the whole process. The
 * first request does this under a once flag; later ones get the same stored pointer, and a failed
 * first attempt stays null without a retry.
 */
#include "curl_library.h"

#include <mutex>

#include <dlfcn.h>

namespace shared_signin::detail {

namespace {

// The run-time name of the library the headers belong to (libcurl4 on Debian).
constexpr const char* library_name = "libcurl.so.4";

// Function is deduced from the table field, so the address takes the type declared in curl's
// header.
template<typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const CurlLibrary* load()
{
    // RTLD_NOW binds undefined symbols here, so an unresolved one fails the load, not a later
    // call.
    void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    static CurlLibrary curl {};
    bool complete = resolve(library, "curl_global_init", curl.global_init)
        && resolve(library, "curl_easy_init", curl.easy_init)
        && resolve(library, "curl_easy_cleanup", curl.easy_cleanup)
        && resolve(library, "curl_easy_setopt", curl.easy_setopt)
        && resolve(library, "curl_easy_getinfo", curl.easy_getinfo)
        && resolve(library, "curl_slist_append", curl.slist_append)
        && resolve(library, "curl_slist_free_all", curl.slist_free_all)
        && resolve(library, "curl_multi_init", curl.multi_init)
        && resolve(library, "curl_multi_cleanup", curl.multi_cleanup)
        && resolve(library, "curl_multi_add_handle", curl.multi_add_handle)
        && resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle)
        && resolve(library, "curl_multi_perform", curl.multi_perform)
        && resolve(library, "curl_multi_poll", curl.multi_poll)
        && resolve(library, "curl_multi_info_read", curl.multi_info_read);
    // One missing name short-circuits the chain, so global_init runs only on a full table and a
    // partial one is never returned.
    if (!complete || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    return &curl;
}

} // namespace

const CurlLibrary* curl_library()
{
    static std::once_flag once;
    static const CurlLibrary* loaded = nullptr;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

} // namespace shared_signin::detail
