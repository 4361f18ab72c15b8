#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace packager {

// The words after the command: "--name value" options, each at most once, and the rest in order.
class Arguments {
 public:
  // valueOptions: the names (without "--") that are known. False with Error() on an unknown or
  // doubled option, or one without its value.
  bool Parse(const std::vector<std::string>& words, const std::set<std::string>& valueOptions);

  std::optional<std::string> Option(const std::string& name) const;
  const std::vector<std::string>& Positional() const noexcept { return positional_; }
  const std::string& Error() const noexcept { return error_; }

 private:
  std::map<std::string, std::string> options_;
  std::vector<std::string> positional_;
  std::string error_;
};

}  // namespace packager
