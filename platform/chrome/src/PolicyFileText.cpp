#include "PolicyFileText.h"

#include <algorithm>

#include "JsonText.h"

namespace chrome {

namespace {

constexpr const char* kForceListName = "ExtensionInstallForcelist";

}  // namespace

std::optional<PolicyFileText> PolicyFileText::Parse(std::string text) {
  std::optional<JsonValue> root = ReadJson(text);
  if (!root || !root->Is(JsonKind::Object)) return std::nullopt;

  PolicyFileText file;
  file.objectOpen_ = root->span.begin;
  for (const JsonMember& member : root->members) {
    if (member.name == kForceListName) {
      // A list of another shape is someone's mistake; an edit could only make it worse.
      if (!member.value.Is(JsonKind::Array)) return std::nullopt;
      file.list_ = member.value.span;
      file.listMember_ = file.members_.size();
      for (const JsonValue& element : member.value.elements) {
        file.elements_.push_back(element.span);
        file.entries_.push_back(element.Is(JsonKind::String) ? element.string : std::string());
      }
    } else {
      ++file.otherMembers_;
    }
    file.members_.push_back(member.Span());
  }
  file.text_ = std::move(text);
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
    std::string member = "\n  \"" + std::string(kForceListName) + "\": [\n    " + JsonQuoted(entry) + "\n  ]";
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
  elements.push_back(JsonQuoted(entry));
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
  return "{\n  \"" + std::string(kForceListName) + "\": [\n    " + JsonQuoted(entry) + "\n  ]\n}\n";
}

}  // namespace chrome
