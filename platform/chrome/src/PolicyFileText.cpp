#include "PolicyFileText.h"

#include <algorithm>
#include <utility>

#include "JsonText.h"

namespace chrome {

namespace {

constexpr const char* kForceListName = "ExtensionInstallForcelist";

constexpr const char* kPoliciesName = "policies";
constexpr const char* kSettingsName = "ExtensionSettings";
constexpr const char* kModeName = "installation_mode";
constexpr const char* kUrlName = "install_url";
constexpr const char* kForceInstalled = "force_installed";

// text without the member at index of the object whose "{" stands at objectOpen.
std::string WithoutMember(const std::string& text, std::size_t objectOpen, const std::vector<JsonSpan>& members,
                          std::size_t index) {
  const JsonSpan member = members[index];
  if (members.size() == 1) return text.substr(0, objectOpen + 1) + text.substr(member.end);
  if (index + 1 < members.size()) {
    // Up to the next member's name, which takes the member's place and its indent.
    return text.substr(0, member.begin) + text.substr(members[index + 1].begin);
  }
  // The last member: from the end of the one before, so that its comma goes too.
  return text.substr(0, members[index - 1].end) + text.substr(member.end);
}

std::vector<JsonSpan> MemberSpans(const JsonValue& object) {
  std::vector<JsonSpan> spans;
  spans.reserve(object.members.size());
  for (const JsonMember& member : object.members) spans.push_back(member.Span());
  return spans;
}

std::size_t IndexOf(const JsonValue& object, const JsonMember& member) {
  return static_cast<std::size_t>(&member - object.members.data());
}

std::string WithoutMember(const std::string& text, const JsonValue& object, const JsonMember& member) {
  return WithoutMember(text, object.span.begin, MemberSpans(object), IndexOf(object, member));
}

bool IsText(const JsonValue& value, const std::string& text) {
  return value.Is(JsonKind::String) && value.string == text;
}

// The blanks the line holding text[at] starts with.
std::string LineIndent(const std::string& text, std::size_t at) {
  const std::size_t lineEnd = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const std::size_t start = lineEnd == std::string::npos ? 0 : lineEnd + 1;
  std::size_t end = start;
  while (end < at && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(start, end - start);
}

// How an object's members are written, taken from its first member: on lines of their own with
// an indent (a level deeper than the object's line by step), or all on one line.
struct Layout {
  bool lines = true;
  std::string indent;
  std::string step = "  ";
  std::string colon = ": ";
};

// An empty object has no layout of its own: lines as the file has them.
Layout LayoutOf(const std::string& text, const JsonValue& object, bool fileHasLines) {
  Layout layout;
  const std::string outer = LineIndent(text, object.span.begin);
  if (object.members.empty()) {
    layout.lines = fileHasLines;
    layout.indent = outer + layout.step;
    return layout;
  }
  const JsonMember& first = object.members.front();
  const std::size_t afterBrace = object.span.begin + 1;
  const std::string lead = text.substr(afterBrace, first.nameSpan.begin - afterBrace);
  layout.colon = text.substr(first.nameSpan.end, first.value.span.begin - first.nameSpan.end);
  const std::size_t lineEnd = lead.rfind('\n');
  layout.lines = lineEnd != std::string::npos;
  if (layout.lines) {
    layout.indent = lead.substr(lineEnd + 1);
    if (layout.indent.size() > outer.size() && layout.indent.compare(0, outer.size(), outer) == 0) {
      layout.step = layout.indent.substr(outer.size());
    }
  }
  return layout;
}

// A value this editor writes: a string, or objects nested by the names of path around an
// innermost object of string members.
struct NewValue {
  std::optional<std::string> string;
  std::vector<std::string> path;
  std::vector<std::pair<std::string, std::string>> members;
};

NewValue StringValue(const std::string& text) {
  return NewValue{text, {}, {}};
}

std::string RenderObject(const NewValue& value, std::size_t depth, const Layout& layout, const std::string& indent) {
  const std::string inner = indent + layout.step;
  const std::string open = layout.lines ? "\n" + inner : "";
  const std::string comma = layout.lines ? ",\n" + inner : ", ";
  const std::string close = layout.lines ? "\n" + indent : "";
  std::string out = "{" + open;
  if (depth < value.path.size()) {
    out += JsonQuoted(value.path[depth]) + layout.colon + RenderObject(value, depth + 1, layout, inner);
  } else {
    for (std::size_t index = 0; index < value.members.size(); ++index) {
      if (index > 0) out += comma;
      out += JsonQuoted(value.members[index].first) + layout.colon + JsonQuoted(value.members[index].second);
    }
  }
  return out + close + "}";
}

// indent: that of the line the value starts on.
std::string Render(const NewValue& value, const Layout& layout, const std::string& indent) {
  return value.string ? JsonQuoted(*value.string) : RenderObject(value, 0, layout, indent);
}

// text with name: value as the last member of object, written in the object's layout.
std::string WithMemberAppended(const std::string& text, const JsonValue& object, const std::string& name,
                               const NewValue& value, bool fileHasLines) {
  const Layout layout = LayoutOf(text, object, fileHasLines);
  const std::string member = JsonQuoted(name) + layout.colon + Render(value, layout, layout.indent);
  if (object.members.empty()) {
    // The blanks inside "{ }" go, so that the object reads like one of ours.
    const std::string open = layout.lines ? "\n" + layout.indent : "";
    const std::string close = layout.lines ? "\n" + LineIndent(text, object.span.begin) : "";
    return text.substr(0, object.span.begin + 1) + open + member + close + text.substr(object.span.end - 1);
  }
  std::string separator;
  if (object.members.size() > 1) {
    const std::size_t end = object.members[0].value.span.end;
    separator = text.substr(end, object.members[1].nameSpan.begin - end);
  } else {
    // One member: after a comma the next one stands on a line of its own as the first does.
    separator = layout.lines ? ",\n" + layout.indent : ", ";
  }
  const std::size_t at = object.members.back().value.span.end;
  return text.substr(0, at) + separator + member + text.substr(at);
}

// text with member's value (a member of object) replaced by value.
std::string WithValueReplaced(const std::string& text, const JsonValue& object, const JsonMember& member,
                              const NewValue& value, bool fileHasLines) {
  const Layout layout = LayoutOf(text, object, fileHasLines);
  const JsonSpan old = member.value.span;
  return text.substr(0, old.begin) + Render(value, layout, LineIndent(text, member.nameSpan.begin)) +
         text.substr(old.end);
}

bool HasLines(const std::string& text, const JsonValue& root) {
  if (root.members.empty()) return true;
  const std::size_t lineEnd = text.find('\n', root.span.begin);
  return lineEnd != std::string::npos && lineEnd < root.span.end;
}

const JsonValue* SettingsOf(const JsonValue& root) {
  const JsonMember* policies = root.Find(kPoliciesName);
  if (policies == nullptr) return nullptr;
  const JsonMember* settings = policies->value.Find(kSettingsName);
  return settings == nullptr ? nullptr : &settings->value;
}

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
  return WithoutMember(text_, objectOpen_, members_, listMember_);
}

std::string PolicyFileText::NewFile(const std::string& entry) {
  return "{\n  \"" + std::string(kForceListName) + "\": [\n    " + JsonQuoted(entry) + "\n  ]\n}\n";
}

}  // namespace chrome

namespace chrome {

std::optional<FirefoxPolicyText> FirefoxPolicyText::Parse(std::string text) {
  std::optional<JsonValue> root = ReadJson(text);
  if (!root || !root->Is(JsonKind::Object)) return std::nullopt;
  // Objects of another shape are someone's mistake; an edit could only make it worse.
  if (const JsonMember* policies = root->Find(kPoliciesName)) {
    if (!policies->value.Is(JsonKind::Object)) return std::nullopt;
    const JsonMember* settings = policies->value.Find(kSettingsName);
    if (settings != nullptr && !settings->value.Is(JsonKind::Object)) return std::nullopt;
  }
  FirefoxPolicyText file;
  file.text_ = std::move(text);
  file.root_ = std::move(*root);
  return file;
}

bool FirefoxPolicyText::HasAddon(const std::string& addonId) const {
  const JsonValue* settings = SettingsOf(root_);
  return settings != nullptr && settings->Find(addonId) != nullptr;
}

std::vector<std::string> FirefoxPolicyText::ForcedAddons() const {
  std::vector<std::string> forced;
  const JsonValue* settings = SettingsOf(root_);
  if (settings == nullptr) return forced;
  for (const JsonMember& addon : settings->members) {
    const JsonMember* mode = addon.value.Is(JsonKind::Object) ? addon.value.Find(kModeName) : nullptr;
    if (mode != nullptr && IsText(mode->value, kForceInstalled)) forced.push_back(addon.name);
  }
  return forced;
}

std::string FirefoxPolicyText::InstallUrlOf(const std::string& addonId) const {
  const JsonValue* settings = SettingsOf(root_);
  const JsonMember* addon = settings == nullptr ? nullptr : settings->Find(addonId);
  if (addon == nullptr || !addon->value.Is(JsonKind::Object)) return {};
  const JsonMember* mode = addon->value.Find(kModeName);
  const JsonMember* url = addon->value.Find(kUrlName);
  if (mode == nullptr || !IsText(mode->value, kForceInstalled) || url == nullptr || !url->value.Is(JsonKind::String)) {
    return {};
  }
  return url->value.string;
}

std::string FirefoxPolicyText::WithForcedAddon(const std::string& addonId, const std::string& installUrl) const {
  const std::vector<std::pair<std::string, std::string>> entry = {{kModeName, kForceInstalled}, {kUrlName, installUrl}};
  std::string text = text_;
  // One member is set a step, and the next step reads the text again; an entry that is an object
  // takes two steps at most.
  for (int step = 0; step < 3; ++step) {
    const std::optional<JsonValue> root = ReadJson(text);
    if (!root || !root->Is(JsonKind::Object)) return text;
    const bool lines = HasLines(text, *root);
    const JsonMember* policies = root->Find(kPoliciesName);
    if (policies == nullptr) {
      return WithMemberAppended(text, *root, kPoliciesName, NewValue{std::nullopt, {kSettingsName, addonId}, entry},
                                lines);
    }
    const JsonMember* settings = policies->value.Find(kSettingsName);
    if (settings == nullptr) {
      return WithMemberAppended(text, policies->value, kSettingsName, NewValue{std::nullopt, {addonId}, entry}, lines);
    }
    const JsonMember* addon = settings->value.Find(addonId);
    if (addon == nullptr) {
      return WithMemberAppended(text, settings->value, addonId, NewValue{std::nullopt, {}, entry}, lines);
    }
    if (!addon->value.Is(JsonKind::Object)) {
      return WithValueReplaced(text, settings->value, *addon, NewValue{std::nullopt, {}, entry}, lines);
    }
    bool changed = false;
    for (const auto& [name, value] : entry) {
      const JsonMember* member = addon->value.Find(name);
      if (member == nullptr) {
        text = WithMemberAppended(text, addon->value, name, StringValue(value), lines);
      } else if (!IsText(member->value, value)) {
        text = WithValueReplaced(text, addon->value, *member, StringValue(value), lines);
      } else {
        continue;
      }
      changed = true;
      break;
    }
    if (!changed) return text;
  }
  return text;
}

std::string FirefoxPolicyText::WithoutAddon(const std::string& addonId) const {
  const JsonMember* policies = root_.Find(kPoliciesName);
  const JsonMember* settings = policies == nullptr ? nullptr : policies->value.Find(kSettingsName);
  const JsonMember* addon = settings == nullptr ? nullptr : settings->value.Find(addonId);
  if (addon == nullptr) return text_;
  if (settings->value.members.size() > 1) return WithoutMember(text_, settings->value, *addon);
  if (policies->value.members.size() > 1) return WithoutMember(text_, policies->value, *settings);
  return WithoutMember(text_, root_, *policies);
}

std::string FirefoxPolicyText::NewFile(const std::string& addonId, const std::string& installUrl) {
  return Parse("{}\n").value().WithForcedAddon(addonId, installUrl);
}

}  // namespace chrome
