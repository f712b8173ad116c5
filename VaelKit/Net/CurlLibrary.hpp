#pragma once
// libcurl, opened the first time a program speaks HTTP rather than loaded with every program:
// with the libraries it pulls in, loading it took about a third of the start of any command,
// most of which never reach a server. The functions below stand for curl's own of the same name
// without the "curl_" prefix; the first one called opens the library, and a library that cannot
// be opened fails that call with std::runtime_error.

#include <curl/curl.h>

#include <type_traits>

namespace vael::libcurl {

struct Functions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
};

// Opens the library once, and curl_global_init()s it, the first time it is asked for.
const Functions& functions();

// What curl reads as an option's or an answer's value: a long, a curl_off_t, or a pointer. An
// int would reach it as half a long.
template <class T>
constexpr bool passesAsCurlValue = std::is_pointer_v<T> || std::is_null_pointer_v<T> || std::is_same_v<T, long> ||
                                   std::is_same_v<T, curl_off_t>;

inline void free(void* p) { functions().free(p); }
inline CURL* easy_init() { return functions().easy_init(); }
inline void easy_cleanup(CURL* c) { functions().easy_cleanup(c); }
inline void easy_reset(CURL* c) { functions().easy_reset(c); }
inline CURLcode easy_perform(CURL* c) { return functions().easy_perform(c); }
inline const char* easy_strerror(CURLcode code) { return functions().easy_strerror(code); }
template <class T>
CURLcode easy_setopt(CURL* c, CURLoption option, T value) {
    static_assert(passesAsCurlValue<T>, "curl reads a long, a curl_off_t or a pointer");
    return functions().easy_setopt(c, option, value);
}
template <class T>
CURLcode easy_getinfo(CURL* c, CURLINFO info, T* value) {
    return functions().easy_getinfo(c, info, value);
}
inline curl_slist* slist_append(curl_slist* list, const char* text) { return functions().slist_append(list, text); }
inline void slist_free_all(curl_slist* list) { functions().slist_free_all(list); }
inline CURLU* url() { return functions().url(); }
inline void url_cleanup(CURLU* u) { functions().url_cleanup(u); }
inline CURLUcode url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
    return functions().url_set(u, part, content, flags);
}
inline CURLUcode url_get(CURLU* u, CURLUPart part, char** content, unsigned int flags) {
    return functions().url_get(u, part, content, flags);
}
inline CURLM* multi_init() { return functions().multi_init(); }
inline CURLMcode multi_cleanup(CURLM* m) { return functions().multi_cleanup(m); }
template <class T>
CURLMcode multi_setopt(CURLM* m, CURLMoption option, T value) {
    static_assert(passesAsCurlValue<T>, "curl reads a long, a curl_off_t or a pointer");
    return functions().multi_setopt(m, option, value);
}
inline CURLMcode multi_add_handle(CURLM* m, CURL* c) { return functions().multi_add_handle(m, c); }
inline CURLMcode multi_remove_handle(CURLM* m, CURL* c) { return functions().multi_remove_handle(m, c); }
inline CURLMcode multi_perform(CURLM* m, int* running) { return functions().multi_perform(m, running); }
inline CURLMcode multi_poll(CURLM* m, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
    return functions().multi_poll(m, extra, count, timeoutMs, ready);
}
inline CURLMcode multi_wakeup(CURLM* m) { return functions().multi_wakeup(m); }
inline CURLMsg* multi_info_read(CURLM* m, int* queued) { return functions().multi_info_read(m, queued); }
inline const char* multi_strerror(CURLMcode code) { return functions().multi_strerror(code); }

}  // namespace vael::libcurl
