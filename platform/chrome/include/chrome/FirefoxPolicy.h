#pragma once

#include <filesystem>
#include <string>

#include "runtime/SystemError.h"

namespace chrome {

// Firefox's enterprise policy file on Linux, read by every Firefox of the machine:
// /etc/firefox/policies/policies.json below ZK_SYSTEM_ROOT.
std::filesystem::path FirefoxPolicyFile();

// Forces the add-on in: its member of "policies" / "ExtensionSettings" becomes
// {"installation_mode": "force_installed", "install_url": installUrl}, made with the objects
// around it when they are missing, every other policy and every other add-on's entry (the "*"
// one too) kept byte for byte. The file is made (mode 0644, folders 0755) when there is none, and
// replaced atomically otherwise, only when its text changes. Left alone, with EINVAL naming it,
// when it is no strict JSON object (or "policies" or "ExtensionSettings" is no object); with ELOOP
// when it is a link, and EINVAL when it is anything but a regular file. Nothing is written when
// shell::CheckMachineFolder refuses the folder, and its refusal is returned.
runtime::SystemResult AddFirefoxForcedAddon(const std::string& addonId, const std::string& installUrl);

// Takes the add-on's entry out of "ExtensionSettings", whatever it says; an "ExtensionSettings"
// and a "policies" left empty by that go too, and the file goes when nothing at all is left in it
// (whoever made it: an empty file forces nothing). Anything else stays byte for byte. A missing
// file, one without the entry, and one that AddFirefoxForcedAddon leaves alone (no strict JSON
// object, a link, no regular file) are success and stay as they are, as the Chromium family's
// policy files do. Nothing is changed when shell::CheckMachineFolder refuses the folder, and its
// refusal is returned.
runtime::SystemResult RemoveFirefoxForcedAddon(const std::string& addonId);

}  // namespace chrome
