#pragma once

// The udev rule that gives the person at the computer access to the dictation devices' nodes: the
// driver names it when a node may not be opened, the setup installs it. Header only, so that the
// setup carries it without linking any of the driver.

#include <string>
#include <string_view>

namespace vexa {

// Sorts before 73-seat-late.rules, where udev turns the uaccess tag into the seat's ACL.
inline constexpr std::string_view kAccessRuleFileName = "70-zelcor-dictation.rules";

// A word the shell takes as it stands, or else in single quotes: a folder with a blank or a quote
// in its name must still give one argument, and nothing in it may become shell syntax.
inline std::string ShellWord(std::string_view word) {
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./,+:=@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The command that installs the rule from rulePath and makes udev apply it to the nodes already
// there. rulePath is quoted for the shell; a placeholder such as "<adapter folder>/..." is passed
// as the caller wrote it.
inline std::string AccessRuleInstallCommand(std::string_view rulePath, bool quote = true) {
  return "sudo install -m 0644 " + (quote ? ShellWord(rulePath) : std::string(rulePath)) +
         " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw";
}

}  // namespace vexa
