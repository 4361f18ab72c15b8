#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/SystemError.h"

namespace chrome {

// Where the browsers look for native messaging host manifests: Google Chrome, Chromium, Microsoft
// Edge, Brave and Vivaldi, per user below the home's configuration folder and per machine below
// /etc (with the ZK_SYSTEM_ROOT prefix). Brave has a user folder of its own but reads Chrome's
// machine folder (/etc/opt/chrome/native-messaging-hosts), so per machine it needs none. Firefox
// reads ~/.mozilla/native-messaging-hosts (in the home itself, whatever $XDG_CONFIG_HOME says)
// and, per machine, /usr/lib/mozilla/native-messaging-hosts and its lib64 twin.
enum class Scope { User, Machine };

// Which list of callers a manifest names: Chromium-family browsers take extension origins
// ("allowed_origins"), Firefox add-on ids ("allowed_extensions").
enum class ManifestKind { Chromium, Firefox };

struct HostManifestLocation {
  // "Google Chrome", "Chromium", "Microsoft Edge", "Brave", "Vivaldi" or "Firefox"; Chrome's
  // machine folder, which Brave reads as well, is "Google Chrome".
  std::string browser;
  Scope scope = Scope::User;
  std::filesystem::path folder;
  ManifestKind kind = ManifestKind::Chromium;

  bool operator==(const HostManifestLocation&) const = default;
};

// Every folder a browser reads host manifests from, the Chromium family's first in the order of
// HostManifestFolders. For Scope::User an empty home means the running user's (the configuration
// folder from shell::ConfigFolder, the Firefox folder below shell::RunningUserHome); a given home
// is another user's, taken with shell::ConfigFolderOf. Empty when no home can be found. Per
// machine below the prefix; the Firefox lib64 folder only where <prefix>/usr/lib64 is a folder.
std::vector<HostManifestLocation> HostManifestLocations(Scope scope, const std::filesystem::path& home = {});

// The Chromium family's folders of HostManifestLocations, in its order. For Scope::User an empty
// home means the running user's configuration folder (shell::ConfigFolder); a given home is taken
// with its configuration folder (shell::ConfigFolderOf). Empty when no home can be found.
std::vector<std::filesystem::path> HostManifestFolders(Scope scope, const std::filesystem::path& home = {});

// Machine folders that earlier versions wrote to but no browser reads: only ever cleaned up.
std::vector<std::filesystem::path> RetiredHostManifestFolders();

// Writes folder/<hostName>.json atomically with mode 0644, making the missing folders: in a home
// (Scope::User) with mode 0700, since they are its user's alone; on the machine with 0755, since
// every user's browser reads them. Both whatever the umask. A failure names the folder or file it
// happened at.
runtime::SystemResult WriteHostManifest(Scope scope, const std::filesystem::path& folder, const std::string& hostName,
                                        const std::string& json);
// Removes folder/<hostName>.json without following a link; success when it is gone (or never
// was), else the failure of the step that refused.
runtime::SystemResult RemoveHostManifest(const std::filesystem::path& folder, const std::string& hostName);
// Removes folder/<hostName>.json from a machine folder, following the links on the way that
// shell::CheckMachineFolder accepts (a folder it refuses is left alone and its refusal returned).
// Success when it is gone (or never was).
runtime::SystemResult RemoveMachineHostManifest(const std::filesystem::path& folder, const std::string& hostName);

// The manifest a browser reads: "name", "description", "path" (absolute on Linux), "type" ("stdio")
// and "allowed_origins", in that order; two-space indents, LF line ends, no line end at the end.
std::string HostManifestJson(const std::string& hostName, const std::string& description,
                             const std::filesystem::path& absoluteAdapterPath,
                             const std::vector<std::string>& allowedOrigins);
// Firefox's manifest: the same but for "allowed_extensions" (add-on ids) in place of "allowed_origins".
std::string FirefoxHostManifestJson(const std::string& hostName, const std::string& description,
                                    const std::filesystem::path& absoluteAdapterPath,
                                    const std::vector<std::string>& allowedExtensions);

}  // namespace chrome
