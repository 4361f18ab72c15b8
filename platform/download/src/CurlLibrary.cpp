#include "download/CurlLibrary.h"

#include "CurlFunctions.h"

namespace download {

namespace {

// All or nothing: a libcurl too old for one of them (curl_multi_wakeup came with 7.68) is no
// libcurl for us.
bool BindAll(runtime::SharedLibrary& library, CurlFunctions& f) {
  return library.Bind("curl_global_init", f.global_init) && library.Bind("curl_free", f.free) &&
         library.Bind("curl_easy_init", f.easy_init) && library.Bind("curl_easy_cleanup", f.easy_cleanup) &&
         library.Bind("curl_easy_setopt", f.easy_setopt) && library.Bind("curl_easy_getinfo", f.easy_getinfo) &&
         library.Bind("curl_multi_init", f.multi_init) && library.Bind("curl_multi_cleanup", f.multi_cleanup) &&
         library.Bind("curl_multi_add_handle", f.multi_add_handle) &&
         library.Bind("curl_multi_remove_handle", f.multi_remove_handle) &&
         library.Bind("curl_multi_perform", f.multi_perform) && library.Bind("curl_multi_poll", f.multi_poll) &&
         library.Bind("curl_multi_wakeup", f.multi_wakeup) && library.Bind("curl_multi_info_read", f.multi_info_read) &&
         library.Bind("curl_url", f.url) && library.Bind("curl_url_cleanup", f.url_cleanup) &&
         library.Bind("curl_url_set", f.url_set) && library.Bind("curl_url_get", f.url_get);
}

// libcurl's process-wide set-up, before any other call. It is never undone: a download thread
// may still run while the process ends.
std::string SetUp(const CurlFunctions& f, const std::string& soname) {
  if (const CURLcode result = f.global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK) {
    return "The download library " + soname + " cannot be set up: curl_global_init returned " +
           std::to_string(static_cast<int>(result));
  }
  return {};
}

}  // namespace

CurlLibrary::CurlLibrary(const std::string& soname)
    : functions_(soname, "The download library " + soname + " is missing: ", BindAll, SetUp) {}

CurlLibrary::~CurlLibrary() = default;

CurlLibrary& CurlLibrary::Process() {
  static CurlLibrary* const process = new CurlLibrary();  // deliberately never destroyed
  return *process;
}

const CurlFunctions* CurlLibrary::Functions() {
  return functions_.Get();
}

const std::string& CurlLibrary::Problem() {
  return functions_.Problem();
}

}  // namespace download
