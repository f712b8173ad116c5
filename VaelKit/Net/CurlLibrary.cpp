#include "VaelKit/Net/CurlLibrary.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace vael::libcurl {
namespace {

// The name the library is installed under (the libcurl4 package), not the development link.
constexpr const char* libraryName = "libcurl.so.4";

template <class F>
void resolve(void* library, F& into, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) throw std::runtime_error(std::string(libraryName) + " has no " + name + ": it is too old for VaelBackup.");
    into = reinterpret_cast<F>(symbol);
}

Functions open() {
    // Never closed: handles and callbacks of the library outlive any one caller.
    void* library = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("The HTTP library ") + libraryName +
                                 " could not be loaded (install the libcurl4 package): " + (why ? why : "not found"));
    }
    Functions f{};
    resolve(library, f.global_init, "curl_global_init");
    resolve(library, f.free, "curl_free");
    resolve(library, f.easy_init, "curl_easy_init");
    resolve(library, f.easy_cleanup, "curl_easy_cleanup");
    resolve(library, f.easy_reset, "curl_easy_reset");
    resolve(library, f.easy_perform, "curl_easy_perform");
    resolve(library, f.easy_strerror, "curl_easy_strerror");
    resolve(library, f.easy_setopt, "curl_easy_setopt");
    resolve(library, f.easy_getinfo, "curl_easy_getinfo");
    resolve(library, f.slist_append, "curl_slist_append");
    resolve(library, f.slist_free_all, "curl_slist_free_all");
    resolve(library, f.url, "curl_url");
    resolve(library, f.url_cleanup, "curl_url_cleanup");
    resolve(library, f.url_set, "curl_url_set");
    resolve(library, f.url_get, "curl_url_get");
    resolve(library, f.multi_init, "curl_multi_init");
    resolve(library, f.multi_cleanup, "curl_multi_cleanup");
    resolve(library, f.multi_setopt, "curl_multi_setopt");
    resolve(library, f.multi_add_handle, "curl_multi_add_handle");
    resolve(library, f.multi_remove_handle, "curl_multi_remove_handle");
    resolve(library, f.multi_perform, "curl_multi_perform");
    resolve(library, f.multi_poll, "curl_multi_poll");
    resolve(library, f.multi_wakeup, "curl_multi_wakeup");
    resolve(library, f.multi_info_read, "curl_multi_info_read");
    resolve(library, f.multi_strerror, "curl_multi_strerror");
    // Before any other call and before threads use it, as curl asks; once for the process.
    if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error(std::string("The HTTP library ") + libraryName + " could not be set up.");
    return f;
}

}  // namespace

// A handle freed while the program exits may still call in once this object's lifetime is over:
// having no destructor, it has undone nothing by then.
static_assert(std::is_trivially_destructible_v<Functions>);

const Functions& functions() {
    // A failure to open is thrown to this caller and tried again by the next.
    static const Functions opened = open();
    return opened;
}

}  // namespace vael::libcurl
