#include "Arguments.h"

namespace packager {

bool Arguments::Parse(const std::vector<std::string>& words, const std::set<std::string>& valueOptions) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      positional_.insert(positional_.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      return true;
    }
    if (word.rfind("--", 0) != 0) {
      positional_.push_back(word);
      continue;
    }
    const std::string name = word.substr(2);
    if (valueOptions.count(name) == 0) {
      error_ = "unknown option " + word;
      return false;
    }
    if (i + 1 == words.size()) {
      error_ = "option " + word + " needs a value";
      return false;
    }
    if (!options_.emplace(name, words[++i]).second) {
      error_ = "option " + word + " is given twice";
      return false;
    }
  }
  return true;
}

std::optional<std::string> Arguments::Option(const std::string& name) const {
  const auto found = options_.find(name);
  if (found == options_.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace packager
