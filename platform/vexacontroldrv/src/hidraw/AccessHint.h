#pragma once

#include <string>

#include "hidraw/Catalogue.h"

namespace vexa::hidraw {

// The rule file that gives the person at the computer access to the dictation devices' nodes.
inline constexpr const char* kAccessRuleFile = "70-zelcor-dictation.rules";

// The command that installs the rule file from folder (the adapter's folder, which ships it) and
// makes udev apply it to the nodes already there.
std::string AccessRuleInstallCommand(const std::string& folder);

// One line for standard error about a catalogue device whose node may not be opened: which node,
// what it is, and how to give access, so that a visible device is never a silent "no device".
std::string AccessHint(const std::string& node, const CatalogueEntry& entry, const std::string& folder);

// The folder of the driver library, which the adapter's installation shares with the rule file;
// "<adapter folder>" when it cannot be told.
std::string DriverFolder();

}  // namespace vexa::hidraw
