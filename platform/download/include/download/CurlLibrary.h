#pragma once

#include <string>

#include "runtime/LibraryFunctions.h"

namespace download {

inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The libcurl functions downloads call (CurlFunctions.h, inside the layer).
struct CurlFunctions;

// libcurl, opened the first time a download needs it rather than when the program starts: a
// system without it runs everything but downloads, which then end as kNoSession. Either every
// function the layer calls is there or the library is refused as a whole.
class CurlLibrary {
 public:
  explicit CurlLibrary(const std::string& soname = kCurlSoname);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  // The one downloads use unless their options name another. Never closed: a download thread may
  // still be inside it while the process ends.
  static CurlLibrary& Process();

  // Opens the library, looks its functions up and sets it up (curl_global_init), once, on
  // whichever thread asks first. Null when any of that failed.
  const CurlFunctions* Functions();
  // Why Functions() is null, as one trace line ("The download library libcurl.so.4 is missing:
  // " and the loader's text); empty when the library is usable. Opens it like Functions().
  const std::string& Problem();
  const std::string& Soname() const noexcept { return functions_.Soname(); }

 private:
  runtime::LibraryFunctions<CurlFunctions> functions_;
};

}  // namespace download
