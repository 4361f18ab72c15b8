#include "runtime/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace runtime {

namespace {

// dlerror's text belongs to the calling thread and is cleared by reading it, so it is copied at
// once; "unknown error" only for a loader that failed without saying why.
std::string TakeLoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& soname) : handle_(::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) error_ = TakeLoaderError();
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

void* SharedLibrary::Address(const char* name) {
  if (handle_ == nullptr) {
    if (error_.empty()) error_ = "library not loaded";
    return nullptr;
  }
  ::dlerror();  // so that a failure below is this lookup's
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) error_ = TakeLoaderError();
  return address;
}

}  // namespace runtime
