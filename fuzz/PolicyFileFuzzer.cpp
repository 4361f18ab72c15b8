// A browser policy file's text through the JSON reader, the force-list editor and Firefox's
// ExtensionSettings editor. Besides not crashing: what the reader accepts reads back the same once
// written out again, every span holds what was read from it, and every edit of an accepted file is
// itself accepted, holds exactly the entries it should and keeps every other policy (and every
// other add-on's entry) byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JsonText.h"
#include "PolicyFileText.h"

namespace {

using chrome::FirefoxPolicyText;
using chrome::JsonKind;
using chrome::JsonMember;
using chrome::JsonSpan;
using chrome::JsonValue;
using chrome::PolicyFileText;

constexpr std::string_view kListName = "ExtensionInstallForcelist";
constexpr std::string_view kPoliciesName = "policies";
constexpr std::string_view kSettingsName = "ExtensionSettings";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "policy_file: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

std::string_view Slice(std::string_view text, JsonSpan span) {
  if (span.begin > span.end || span.end > text.size()) Fail("a span reaches outside the text");
  return text.substr(span.begin, span.Size());
}

// Compact JSON of value, strings quoted by our own quoter.
std::string Render(std::string_view text, const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return value.boolean ? "true" : "false";
    case JsonKind::Number:
      return std::string(Slice(text, value.span));
    case JsonKind::String:
      return chrome::JsonQuoted(value.string);
    case JsonKind::Array: {
      std::string out = "[";
      for (std::size_t index = 0; index < value.elements.size(); ++index) {
        out += (index > 0 ? "," : "") + Render(text, value.elements[index]);
      }
      return out + "]";
    }
    case JsonKind::Object: {
      std::string out = "{";
      for (std::size_t index = 0; index < value.members.size(); ++index) {
        const JsonMember& member = value.members[index];
        out += (index > 0 ? "," : "") + chrome::JsonQuoted(member.name) + ":" + Render(text, member.value);
      }
      return out + "}";
    }
  }
  Fail("a value of no kind");
}

// Each span starts with what its kind starts with and lies within its parent's; a string's span
// reads back as the same string.
void CheckSpans(std::string_view text, const JsonValue& value, JsonSpan parent) {
  Check(value.span.begin >= parent.begin && value.span.end <= parent.end && value.span.begin < value.span.end,
        "a value's span is not inside its parent's");
  const std::string_view bytes = Slice(text, value.span);
  const char first = bytes.front();
  const char last = bytes.back();
  switch (value.kind) {
    case JsonKind::Null:
      Check(bytes == "null", "null's span");
      break;
    case JsonKind::Boolean:
      Check(bytes == (value.boolean ? "true" : "false"), "a boolean's span");
      break;
    case JsonKind::Number:
      Check((first == '-' || (first >= '0' && first <= '9')) && last >= '0' && last <= '9', "a number's span");
      break;
    case JsonKind::String: {
      const std::optional<JsonValue> again = chrome::ReadJson(bytes);
      Check(again && again->Is(JsonKind::String) && again->string == value.string, "a string's span");
      break;
    }
    case JsonKind::Array:
      Check(first == '[' && last == ']', "an array's span");
      for (const JsonValue& element : value.elements) CheckSpans(text, element, value.span);
      break;
    case JsonKind::Object:
      Check(first == '{' && last == '}', "an object's span");
      for (const JsonMember& member : value.members) {
        const std::optional<JsonValue> name = chrome::ReadJson(Slice(text, member.nameSpan));
        Check(name && name->string == member.name, "a member name's span");
        Check(member.nameSpan.begin > value.span.begin && member.nameSpan.end <= member.value.span.begin,
              "a member's name is not before its value");
        Check(value.Find(member.name) == &member, "a member is not found by its name");
        CheckSpans(text, member.value, value.span);
      }
      break;
  }
}

// The text of every top-level member but the list, in order.
std::vector<std::string_view> OtherPolicies(std::string_view text) {
  const std::optional<JsonValue> root = chrome::ReadJson(text);
  if (!root) Fail("an accepted file does not read");
  std::vector<std::string_view> others;
  for (const JsonMember& member : root->members) {
    if (member.name != kListName) others.push_back(Slice(text, member.Span()));
  }
  return others;
}

PolicyFileText Reparsed(const std::string& text, const char* what) {
  std::optional<PolicyFileText> file = PolicyFileText::Parse(text);
  if (!file) Fail(what);
  return *file;
}

std::vector<std::string> Without(std::vector<std::string> entries, const std::vector<std::string>& gone) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&gone](const std::string& entry) {
                                 return std::find(gone.begin(), gone.end(), entry) != gone.end();
                               }),
                entries.end());
  return entries;
}

void CheckEdits(const PolicyFileText& file, const std::string& entry) {
  const std::vector<std::string_view> others = OtherPolicies(file.Text());

  const PolicyFileText added = Reparsed(file.WithEntry(entry), "the file with an entry added does not read");
  std::vector<std::string> expected = file.Entries();
  expected.push_back(entry);
  Check(added.HasList() && added.Entries() == expected, "the added entry is not last in the list");
  Check(added.HasOtherPolicies() == file.HasOtherPolicies(), "adding an entry changed the other policies");
  Check(OtherPolicies(added.Text()) == others, "adding an entry changed another policy's bytes");

  const PolicyFileText removed =
      Reparsed(added.WithoutEntries({entry}), "the file with the entry taken out does not read");
  Check(!removed.Lists(entry) && removed.Entries() == Without(file.Entries(), {entry}),
        "taking the entry out left the wrong entries");
  Check(OtherPolicies(removed.Text()) == others, "taking an entry out changed another policy's bytes");

  if (!file.Entries().empty()) {
    const std::vector<std::string> first = {file.Entries().front()};
    const PolicyFileText shorter =
        Reparsed(file.WithoutEntries(first), "the file without its first entry does not read");
    Check(shorter.Entries() == Without(file.Entries(), first), "taking the first entry out left the wrong entries");
  }

  const PolicyFileText unlisted = Reparsed(file.WithoutList(), "the file without its list does not read");
  Check(!unlisted.HasList() && unlisted.Entries().empty(), "the list is still there");
  Check(OtherPolicies(unlisted.Text()) == others, "taking the list out changed another policy's bytes");
}

// The bytes a Firefox edit for addon must keep: every top-level member but "policies", every
// member of "policies" but "ExtensionSettings", every add-on's entry but addon's, in order. A
// missing object keeps none.
struct FirefoxOthers {
  std::vector<std::string_view> top;
  std::vector<std::string_view> policies;
  std::vector<std::string_view> addons;

  bool operator==(const FirefoxOthers&) const = default;
};

void AppendMembersBut(std::string_view text, const JsonValue& object, std::string_view skip,
                      std::vector<std::string_view>& out) {
  for (const JsonMember& member : object.members) {
    if (member.name != skip) out.push_back(Slice(text, member.Span()));
  }
}

FirefoxOthers FirefoxOthersOf(std::string_view text, const std::string& addon) {
  const std::optional<JsonValue> root = chrome::ReadJson(text);
  if (!root) Fail("an accepted Firefox file does not read");
  FirefoxOthers others;
  AppendMembersBut(text, *root, kPoliciesName, others.top);
  if (const JsonMember* policies = root->Find(kPoliciesName)) {
    AppendMembersBut(text, policies->value, kSettingsName, others.policies);
    if (const JsonMember* settings = policies->value.Find(kSettingsName)) {
      AppendMembersBut(text, settings->value, addon, others.addons);
    }
  }
  return others;
}

FirefoxPolicyText ReparsedFirefox(const std::string& text, const char* what) {
  std::optional<FirefoxPolicyText> file = FirefoxPolicyText::Parse(text);
  if (!file) Fail(what);
  return *file;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void CheckFirefoxEdits(const FirefoxPolicyText& file, const std::string& addon, const std::string& url) {
  const FirefoxOthers others = FirefoxOthersOf(file.Text(), addon);

  const std::string added = file.WithForcedAddon(addon, url);
  const FirefoxPolicyText forced = ReparsedFirefox(added, "the file with the add-on forced in does not read");
  Check(forced.InstallUrlOf(addon) == url && Contains(forced.ForcedAddons(), addon),
        "the add-on is not forced in from its URL");
  Check(Without(forced.ForcedAddons(), {addon}) == Without(file.ForcedAddons(), {addon}),
        "forcing the add-on in changed which others are forced");
  Check(FirefoxOthersOf(added, addon) == others, "forcing the add-on in changed another policy's bytes");
  Check(forced.WithForcedAddon(addon, url) == added, "forcing the add-on in a second time changed the file");

  const std::string removed = forced.WithoutAddon(addon);
  const FirefoxPolicyText gone = ReparsedFirefox(removed, "the file with the add-on taken out does not read");
  Check(!gone.HasAddon(addon), "the add-on's entry is still there");
  Check(gone.ForcedAddons() == Without(file.ForcedAddons(), {addon}), "taking the add-on out left the wrong ones");
  Check(FirefoxOthersOf(removed, addon) == others, "taking the add-on out changed another policy's bytes");
  Check(gone.Empty() == (others.top.empty() && others.policies.empty() && others.addons.empty()),
        "the file is judged empty apart from what is left in it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::optional<JsonValue> value = chrome::ReadJson(text);
  if (value) {
    CheckSpans(text, *value, JsonSpan{0, text.size()});
    const std::string rendered = Render(text, *value);
    const std::optional<JsonValue> again = chrome::ReadJson(rendered);
    Check(again && Render(rendered, *again) == rendered, "a value written out reads back differently");
  }

  const std::optional<FirefoxPolicyText> firefox = FirefoxPolicyText::Parse(text);
  const JsonMember* policies = value && value->Is(JsonKind::Object) ? value->Find(kPoliciesName) : nullptr;
  const JsonMember* settings =
      policies != nullptr && policies->value.Is(JsonKind::Object) ? policies->value.Find(kSettingsName) : nullptr;
  Check(firefox.has_value() ==
            (value && value->Is(JsonKind::Object) &&
             (policies == nullptr ||
              (policies->value.Is(JsonKind::Object) && (settings == nullptr || settings->value.Is(JsonKind::Object))))),
        "the Firefox policy file was judged apart from its JSON");
  if (firefox) {
    Check(firefox->Text() == text, "the Firefox file's text is not the text read");
    const std::string url = "https://addons.zelcor.example/talkwand/latest.xpi";
    CheckFirefoxEdits(*firefox, "talkwand@zelcor.example", url);
    // One that needs escaping, with a URL that does, and every add-on the file names already.
    CheckFirefoxEdits(*firefox, "a\"b\\c\n\x01\xC3\xA9@x", "https://x.example/\"\\\x7F");
    if (settings != nullptr) {
      for (const JsonMember& addon : settings->value.members) CheckFirefoxEdits(*firefox, addon.name, url);
    }
  }

  const std::optional<PolicyFileText> file = PolicyFileText::Parse(text);
  Check(file.has_value() == (value && value->Is(JsonKind::Object) &&
                             (value->Find(kListName) == nullptr || value->Find(kListName)->value.Is(JsonKind::Array))),
        "the policy file was judged apart from its JSON");
  if (!file) return 0;
  Check(file->Text() == text, "the file's text is not the text read");
  Check(file->HasList() == (value->Find(kListName) != nullptr), "the list was not found");

  CheckEdits(*file, "nlblnoknbjdjccfkegdaimdmgcnnafdg;https://clients2.google.com/service/update2/crx");
  // One that needs escaping, and one already in the list (added a second time, taken out twice).
  CheckEdits(*file, "a\"b\\c\n\x01\xC3\xA9;\xF0\x9F\x98\x80");
  if (!file->Entries().empty()) CheckEdits(*file, file->Entries().front());
  return 0;
}
