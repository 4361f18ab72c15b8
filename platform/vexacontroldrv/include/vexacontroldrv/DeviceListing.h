#pragma once

// What the control driver would work with if it were opened now, for people setting up a machine
// (the adapter's --list-devices): the backend it would choose, and each device it finds there.
//
// The choice is the driver's own: $ZELCOR_CONTROL_BACKEND ("simulator" or "hidraw"); unset, the
// simulator when $ZELCOR_DEVICESIM_SOCKET is set, else hidraw. For hidraw, every device of the
// catalogue in sysfs (under $ZELCOR_HIDRAW_ROOT when set): its nodes, USB ids, what it is, whether
// each node can be opened and why not (with the command that installs the access rule when
// permission is denied), and what identification found. Nothing but catalogue devices is ever
// opened. For the simulator, its socket and the device it simulates.

#include <string>

#include "vexacontroldrv/VexaControlDevice.h"

// Appends the listing to report, as lines of text for a terminal. Returns how many devices can be
// used (0 when none, or when the listing could not be made). Never throws.
VEXA_API int ListControlDevices(std::string& report);
