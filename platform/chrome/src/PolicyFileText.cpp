#include "PolicyFileText.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace chrome {

namespace {

constexpr const char* kForceListName = "ExtensionInstallForcelist";

// A scanner over text that jsoncpp has already accepted as strict JSON, so it only has to find
// where things are, not to judge them.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  std::size_t Position() const noexcept { return at_; }
  bool AtEnd() const noexcept { return at_ >= text_.size(); }
  char Peek() const noexcept { return AtEnd() ? '\0' : text_[at_]; }
  void Advance() noexcept { ++at_; }

  void SkipSpace() noexcept {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) Advance();
  }

  // From the opening quote to after the closing one; returns the raw text between them.
  std::string SkipString() {
    const std::size_t begin = ++at_;
    while (!AtEnd() && Peek() != '"') at_ += Peek() == '\\' ? 2 : 1;
    std::string raw = text_.substr(begin, at_ - begin);
    Advance();
    return raw;
  }

  void SkipValue() {
    const char first = Peek();
    if (first == '"') {
      SkipString();
    } else if (first == '{' || first == '[') {
      int depth = 0;
      do {
        const char c = Peek();
        if (c == '"') {
          SkipString();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        Advance();
      } while (depth > 0 && !AtEnd());
    } else {
      while (!AtEnd() && Peek() != ',' && Peek() != '}' && Peek() != ']' && Peek() != ' ' && Peek() != '\t' &&
             Peek() != '\n' && Peek() != '\r') {
        Advance();
      }
    }
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

std::string Quoted(const std::string& text) {
  return Json::valueToQuotedString(text.c_str());
}

}  // namespace

std::optional<PolicyFileText> PolicyFileText::Parse(std::string text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return std::nullopt;

  PolicyFileText file;
  file.text_ = std::move(text);
  Scanner scan(file.text_);
  scan.SkipSpace();
  file.objectOpen_ = scan.Position();
  scan.Advance();
  for (;;) {
    scan.SkipSpace();
    if (scan.Peek() != '"') break;  // "}" of an empty object
    const std::size_t memberBegin = scan.Position();
    const std::string name = scan.SkipString();
    scan.SkipSpace();
    scan.Advance();  // ':'
    scan.SkipSpace();
    const std::size_t valueBegin = scan.Position();
    if (name == kForceListName && scan.Peek() == '[') {
      scan.Advance();
      for (;;) {
        scan.SkipSpace();
        if (scan.Peek() == ']') break;
        const std::size_t elementBegin = scan.Position();
        scan.SkipValue();
        file.elements_.push_back({elementBegin, scan.Position()});
        scan.SkipSpace();
        if (scan.Peek() == ',') scan.Advance();
      }
      scan.Advance();
      file.list_ = Span{valueBegin, scan.Position()};
      file.listMember_ = file.members_.size();
    } else {
      scan.SkipValue();
      ++file.otherMembers_;
    }
    file.members_.push_back({memberBegin, scan.Position()});
    scan.SkipSpace();
    if (scan.Peek() != ',') break;
    scan.Advance();
  }

  if (file.list_) {
    // The scanner's raw member name must be the one jsoncpp knows (no escapes in it).
    const Json::Value& list = root[kForceListName];
    if (!list.isArray() || list.size() != file.elements_.size()) return std::nullopt;
    for (const Json::Value& entry : list) file.entries_.push_back(entry.isString() ? entry.asString() : std::string());
  } else if (root.isMember(kForceListName)) {
    return std::nullopt;  // a list written in a way this editor does not find: not ours to touch
  }
  return file;
}

bool PolicyFileText::Lists(const std::string& entry) const {
  return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

std::string PolicyFileText::WithElements(const std::vector<std::string>& elements) const {
  const Span list = *list_;
  const std::size_t innerBegin = list.begin + 1;
  const std::size_t innerEnd = list.end - 1;
  // Keep the list's own layout: what stands before the first entry, between entries and after the last.
  std::string lead;
  std::string separator = ", ";
  std::string trail;
  if (!elements_.empty()) {
    lead = text_.substr(innerBegin, elements_.front().begin - innerBegin);
    trail = text_.substr(elements_.back().end, innerEnd - elements_.back().end);
    if (elements_.size() > 1) {
      separator = text_.substr(elements_[0].end, elements_[1].begin - elements_[0].end);
    } else if (lead.find('\n') != std::string::npos) {
      separator = "," + lead;
    }
  }
  std::string inner;
  if (!elements.empty()) {
    inner = lead;
    for (std::size_t index = 0; index < elements.size(); ++index) {
      if (index > 0) inner += separator;
      inner += elements[index];
    }
    inner += trail;
  }
  return text_.substr(0, innerBegin) + inner + text_.substr(innerEnd);
}

std::string PolicyFileText::WithEntry(const std::string& entry) const {
  if (!list_) {
    const std::size_t afterBrace = objectOpen_ + 1;
    const bool empty = otherMembers_ == 0;
    std::string member = "\n  \"" + std::string(kForceListName) + "\": [\n    " + Quoted(entry) + "\n  ]";
    std::string rest = text_.substr(afterBrace);
    if (empty) {
      // "{ }": the object's inside goes, so the file reads like one of ours.
      rest = rest.substr(rest.find('}'));
      return text_.substr(0, afterBrace) + member + "\n" + rest;
    }
    return text_.substr(0, afterBrace) + member + "," + rest;
  }
  std::vector<std::string> elements;
  for (const Span& element : elements_) elements.push_back(text_.substr(element.begin, element.end - element.begin));
  elements.push_back(Quoted(entry));
  return WithElements(elements);
}

std::string PolicyFileText::WithoutEntries(const std::vector<std::string>& entries) const {
  if (!list_) return text_;
  std::vector<std::string> elements;
  for (std::size_t index = 0; index < elements_.size(); ++index) {
    const bool drop = std::find(entries.begin(), entries.end(), entries_[index]) != entries.end();
    if (!drop) elements.push_back(text_.substr(elements_[index].begin, elements_[index].end - elements_[index].begin));
  }
  return WithElements(elements);
}

std::string PolicyFileText::WithoutList() const {
  if (!list_) return text_;
  const Span member = members_[listMember_];
  if (members_.size() == 1) return text_.substr(0, objectOpen_ + 1) + text_.substr(member.end);
  if (listMember_ + 1 < members_.size()) {
    // Up to the next member's name, which takes the list's place and its indent.
    return text_.substr(0, member.begin) + text_.substr(members_[listMember_ + 1].begin);
  }
  // The last member: from the end of the one before, so that its comma goes too.
  return text_.substr(0, members_[listMember_ - 1].end) + text_.substr(member.end);
}

std::string PolicyFileText::NewFile(const std::string& entry) {
  return "{\n  \"" + std::string(kForceListName) + "\": [\n    " + Quoted(entry) + "\n  ]\n}\n";
}

}  // namespace chrome
