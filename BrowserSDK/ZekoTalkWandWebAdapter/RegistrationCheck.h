#pragma once

#include <string>
#include <vector>

// What `ZelcorTalkWandWebAdapter --check` tells a person asking why a browser says it cannot find
// the adapter: the host manifests every browser would read, what they point at and allow, the
// policy entries, the trace log and the devices, and a verdict. Only reads: a manifest's "path" is
// looked at with stat alone, never opened or started.
namespace adapter::check {

// The names this build registers under, as the setup writes them.
struct BuildIdentity {
  std::string hostName;
  std::vector<std::string> extensionIds;  // the Chromium family's, without origin around them
  std::vector<std::string> addonIds;      // Firefox's
};
BuildIdentity OwnIdentity();

// Appends the whole report to report and returns the exit status: 0 when a browser found on this
// machine has a manifest that starts a working adapter, 1 otherwise.
int CheckRegistration(const BuildIdentity& identity, std::string& report);

}  // namespace adapter::check
