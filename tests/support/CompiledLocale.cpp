#include "CompiledLocale.h"

#include <chrono>
#include <system_error>

#include "runtime/Process.h"

namespace testsupport {

CompiledLocale::CompiledLocale(const std::string& source, const std::string& charmap) : name_(source + "." + charmap) {
  if (!folder_.Valid()) return;
  runtime::Process::Options options;
  options.searchPath = true;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.error = runtime::Redirect::Null();
  runtime::Process localedef;
  // localedef exits 1 for mere warnings about the definition; what counts is what it wrote.
  if (!localedef.Start({"localedef", "-i", source, "-f", charmap, (folder_ / name_).string()}, options) ||
      localedef.Wait(std::chrono::seconds(120)) != runtime::Process::WaitResult::Ended) {
    return;
  }
  std::error_code error;
  valid_ = std::filesystem::exists(folder_ / name_ / "LC_CTYPE", error) &&
           std::filesystem::exists(folder_ / name_ / "LC_MESSAGES", error);
}

}  // namespace testsupport
