#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "JsonText.h"

namespace chrome {

// One managed policy file's text with its force-install list located in it, for edits that leave
// every byte outside the list as it was (a writer of the parsed value would lose the file's own
// layout). Only strict JSON objects (no comments, no repeated member names) are taken, and only
// with the list, when there is one, as an array.
class PolicyFileText {
 public:
  static std::optional<PolicyFileText> Parse(std::string text);

  bool HasList() const noexcept { return list_.has_value(); }
  // The list's string entries (other values as empty texts), in order.
  const std::vector<std::string>& Entries() const noexcept { return entries_; }
  bool Lists(const std::string& entry) const;
  // Any member besides the list.
  bool HasOtherPolicies() const noexcept { return otherMembers_ > 0; }
  const std::string& Text() const noexcept { return text_; }

  // The text with entry added at the end of the list (a list is made first when there is none).
  std::string WithEntry(const std::string& entry) const;
  // The text with every listed one of entries taken out of the list.
  std::string WithoutEntries(const std::vector<std::string>& entries) const;
  // The text without the list's member at all: an empty list would still be a list, and a file
  // read after a site's would switch off every extension that site forces.
  std::string WithoutList() const;
  // A new file that holds nothing but a list with entry.
  static std::string NewFile(const std::string& entry);

 private:
  using Span = JsonSpan;

  std::string WithElements(const std::vector<std::string>& elements) const;

  std::string text_;
  std::size_t objectOpen_ = 0;  // the object's "{"
  std::optional<Span> list_;    // from "[" to after "]"
  std::vector<Span> members_;   // each from its name's opening quote to the end of its value
  std::size_t listMember_ = 0;  // the list's index in members_
  std::vector<Span> elements_;
  std::vector<std::string> entries_;
  int otherMembers_ = 0;
};

// Firefox's policies.json with its "policies" / "ExtensionSettings" objects located in it, edited
// the same way: every byte outside the add-on's entry stays as it was. Only strict JSON objects
// are taken, and only with "policies" and "ExtensionSettings", where they are, as objects.
class FirefoxPolicyText {
 public:
  static std::optional<FirefoxPolicyText> Parse(std::string text);

  const std::string& Text() const noexcept { return text_; }
  // Whether ExtensionSettings has a member of that name, whatever it says.
  bool HasAddon(const std::string& addonId) const;
  // The add-ons whose entry has "installation_mode": "force_installed", in order.
  std::vector<std::string> ForcedAddons() const;
  // The install URL of a forced add-on's entry; empty when it is not forced or names none.
  std::string InstallUrlOf(const std::string& addonId) const;
  // Nothing but an empty object (with whitespace and a byte order mark around it).
  bool Empty() const noexcept { return root_.members.empty(); }

  // The text with the add-on's entry forcing it in from installUrl: the objects on the way made
  // where missing, an entry that is no object replaced, and in an entry that is one only
  // "installation_mode" and "install_url" set (anything else in it kept). New members go last in
  // their object, written in its layout (its indent, one line or several).
  std::string WithForcedAddon(const std::string& addonId, const std::string& installUrl) const;
  // The text without the add-on's entry; an ExtensionSettings, and then a policies, that held
  // nothing else goes with it.
  std::string WithoutAddon(const std::string& addonId) const;
  // A new file that holds nothing but the add-on's entry.
  static std::string NewFile(const std::string& addonId, const std::string& installUrl);

 private:
  std::string text_;
  JsonValue root_;
};

}  // namespace chrome
