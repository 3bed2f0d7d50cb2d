// libcurl, loaded when the client first calls it rather than when the program starts.
//
// libcurl and the two dozen libraries below it cost a start-up in linking what most of the
// time the window does not need until Connect is pressed. The program therefore does not
// link libcurl; this file defines the libcurl calls that the client makes, each of which
// loads the library on first use and hands the call on. Without the library every call
// fails as libcurl's own calls fail for lack of memory, so InternetOpenW reports an internal
// error instead of the program failing to start. A new libcurl call used in platform/inet
// needs its line here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

// The last named parameter of libcurl's option calls is an enum, which va_start may not name
// if it were promoted; these enums are int-sized, so it is not, as libcurl itself relies on.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int) &&
              sizeof(CURLSHoption) == sizeof(int));
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

// The library's name by its ABI, as the package that provides it installs it.
constexpr const char* kLibraryName = "libcurl.so.4";

struct Library {
  void* handle = nullptr;

  template <typename Function>
  Function* Find(const char* name) const {
    return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
  }
};

const Library& Loaded() {
  // Loaded once for the process and never unloaded: its connections live as long.
  static const Library library{dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL)};
  return library;
}

// The library's own function of a call's name, looked up once.
#define TARVIK_CURL_FUNCTION(name) \
  static auto* const real = Loaded().Find<decltype(::name)>(#name)

}  // namespace

extern "C" {

CURLcode(curl_global_init)(long flags) {
  TARVIK_CURL_FUNCTION(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)(void) {
  TARVIK_CURL_FUNCTION(curl_easy_init);
  return real ? real() : nullptr;
}

void(curl_easy_cleanup)(CURL* easy) {
  TARVIK_CURL_FUNCTION(curl_easy_cleanup);
  if (real) real(easy);
}

CURLcode(curl_easy_setopt)(CURL* easy, CURLoption option, ...) {
  TARVIK_CURL_FUNCTION(curl_easy_setopt);
  if (!real) return CURLE_FAILED_INIT;
  // The option's number tells the type of its value, as libcurl itself reads it.
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(easy, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = real(easy, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = real(easy, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(easy, option, va_arg(arguments, curl_off_t));
  } else {
    result = real(easy, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode(curl_easy_getinfo)(CURL* easy, CURLINFO info, ...) {
  TARVIK_CURL_FUNCTION(curl_easy_getinfo);
  if (!real) return CURLE_FAILED_INIT;
  // Every query takes the address of what it fills in.
  va_list arguments;
  va_start(arguments, info);
  void* out = va_arg(arguments, void*);
  va_end(arguments);
  return real(easy, info, out);
}

CURLcode(curl_easy_pause)(CURL* easy, int bitmask) {
  TARVIK_CURL_FUNCTION(curl_easy_pause);
  return real ? real(easy, bitmask) : CURLE_FAILED_INIT;
}

const char*(curl_easy_strerror)(CURLcode code) {
  TARVIK_CURL_FUNCTION(curl_easy_strerror);
  return real ? real(code) : "libcurl is not loaded";
}

void(curl_free)(void* pointer) {
  TARVIK_CURL_FUNCTION(curl_free);
  if (real) real(pointer);
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text) {
  TARVIK_CURL_FUNCTION(curl_slist_append);
  return real ? real(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list) {
  TARVIK_CURL_FUNCTION(curl_slist_free_all);
  if (real) real(list);
}

CURLM*(curl_multi_init)(void) {
  TARVIK_CURL_FUNCTION(curl_multi_init);
  return real ? real() : nullptr;
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
  TARVIK_CURL_FUNCTION(curl_multi_cleanup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* easy) {
  TARVIK_CURL_FUNCTION(curl_multi_add_handle);
  return real ? real(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* easy) {
  TARVIK_CURL_FUNCTION(curl_multi_remove_handle);
  return real ? real(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
  TARVIK_CURL_FUNCTION(curl_multi_perform);
  return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready) {
  TARVIK_CURL_FUNCTION(curl_multi_poll);
  return real ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_wakeup)(CURLM* multi) {
  TARVIK_CURL_FUNCTION(curl_multi_wakeup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* waiting) {
  TARVIK_CURL_FUNCTION(curl_multi_info_read);
  if (waiting) *waiting = 0;
  return real ? real(multi, waiting) : nullptr;
}

const char*(curl_multi_strerror)(CURLMcode code) {
  TARVIK_CURL_FUNCTION(curl_multi_strerror);
  return real ? real(code) : "libcurl is not loaded";
}

CURLSH*(curl_share_init)(void) {
  TARVIK_CURL_FUNCTION(curl_share_init);
  return real ? real() : nullptr;
}

CURLSHcode(curl_share_setopt)(CURLSH* share, CURLSHoption option, ...) {
  TARVIK_CURL_FUNCTION(curl_share_setopt);
  if (!real) return CURLSHE_NOT_BUILT_IN;
  va_list arguments;
  va_start(arguments, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      // A kind of data, an enum passed as an int; widened so that either reading of it works.
      result = real(share, option, static_cast<long>(va_arg(arguments, int)));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      result = real(share, option, va_arg(arguments, void (*)()));
      break;
    default:
      result = real(share, option, va_arg(arguments, void*));
      break;
  }
  va_end(arguments);
  return result;
}

CURLSHcode(curl_share_cleanup)(CURLSH* share) {
  TARVIK_CURL_FUNCTION(curl_share_cleanup);
  return real ? real(share) : CURLSHE_INVALID;
}

CURLU*(curl_url)(void) {
  TARVIK_CURL_FUNCTION(curl_url);
  return real ? real() : nullptr;
}

void(curl_url_cleanup)(CURLU* url) {
  TARVIK_CURL_FUNCTION(curl_url_cleanup);
  if (real) real(url);
}

CURLUcode(curl_url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  TARVIK_CURL_FUNCTION(curl_url_set);
  return real ? real(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode(curl_url_get)(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  TARVIK_CURL_FUNCTION(curl_url_get);
  return real ? real(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
