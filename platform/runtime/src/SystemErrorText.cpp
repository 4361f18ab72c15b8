#include <locale.h>
#include <string.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/SystemError.h"

namespace runtime {

namespace {

// Owns one locale object of newlocale.
class LocaleHandle {
 public:
  explicit LocaleHandle(locale_t handle) noexcept : handle_(handle) {}
  ~LocaleHandle() {
    if (handle_ != locale_t{}) ::freelocale(handle_);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;

  locale_t Get() const noexcept { return handle_; }
  locale_t Release() noexcept {
    locale_t handle = handle_;
    handle_ = locale_t{};
    return handle;
  }

 private:
  locale_t handle_;
};

// The user's choice of language, in the order the C library itself looks.
std::string MessagesLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The name as given, and the same language and territory in UTF-8, the form most systems have.
std::vector<std::string> Candidates(const std::string& name) {
  const std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return {};
  std::vector<std::string> candidates{name};
  for (const char* codeset : {".UTF-8", ".utf8"}) {
    if (base + codeset != name) candidates.push_back(base + codeset);
  }
  return candidates;
}

// Messages in the user's language, characters in UTF-8, so that the text joins the setup's own
// UTF-8 texts whatever codeset the user's locale has. Null when the system lacks that locale.
locale_t UserMessagesLocale() {
  LocaleHandle base(::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{}));
  if (base.Get() == locale_t{}) return locale_t{};
  for (const std::string& candidate : Candidates(MessagesLocaleName())) {
    // newlocale consumes base only when it succeeds.
    if (locale_t user = ::newlocale(LC_MESSAGES_MASK, candidate.c_str(), base.Get()); user != locale_t{}) {
      base.Release();
      return user;
    }
  }
  return locale_t{};
}

}  // namespace

std::string SystemErrorText(int code) {
  // A locale of its own rather than setlocale: the process's locale stays "C" for everything else.
  LocaleHandle user(UserMessagesLocale());
  if (user.Get() != locale_t{}) return ::strerror_l(code, user.Get());
  LocaleHandle english(::newlocale(LC_ALL_MASK, "C", locale_t{}));
  if (english.Get() != locale_t{}) return ::strerror_l(code, english.Get());
  return "Error " + std::to_string(code);
}

}  // namespace runtime
