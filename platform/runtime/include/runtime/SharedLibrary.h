#pragma once

#include <string>

namespace runtime {

// A shared library opened while the program runs rather than when it starts, for libraries the
// program does without on a system that lacks them: opening one that is missing is an error text,
// not a program that cannot start. Opened with RTLD_NOW | RTLD_LOCAL: every reference is bound at
// once, and nothing it exports is seen by anyone but the caller's lookups. Closed with the object.
class SharedLibrary {
 public:
  // soname as the dynamic loader looks it up ("libz.so.1"), or a path.
  explicit SharedLibrary(const std::string& soname);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;

  bool Loaded() const noexcept { return handle_ != nullptr; }
  // The loader's text for the last failure, opening or lookup; empty while there was none.
  const std::string& Error() const noexcept { return error_; }

  // The function (or object) the library exports as name; null, with Error set, when it exports
  // none or the library is not loaded. T is the pointer type, such as decltype(&::deflate).
  template <typename T>
  T Symbol(const char* name) {
    // dlsym's void* as a function pointer: conditionally supported, and what POSIX requires.
    return reinterpret_cast<T>(Address(name));
  }

  // Symbol into target; false when it is missing.
  template <typename T>
  bool Bind(const char* name, T& target) {
    target = Symbol<T>(name);
    return target != nullptr;
  }

 private:
  void* Address(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace runtime
