#pragma once

#include <string>

#include "hidraw/Catalogue.h"
#include "shared/AccessRule.h"

namespace vexa::hidraw {

// The command that installs the rule file and makes udev apply it to the nodes already there.
// The rule ships beside the driver library in the adapter's folder; the command names that file
// (quoted for the shell where needed), or "<adapter folder>/70-zelcor-dictation.rules" when it is
// not there.
std::string AccessRuleInstallCommand();

// One line for standard error about a catalogue device whose node may not be opened: which node,
// what it is, and how to give access, so that a visible device is never a silent "no device".
std::string AccessHint(const std::string& node, const CatalogueEntry& entry);

}  // namespace vexa::hidraw
