#pragma once

#include <sys/types.h>

namespace shell {

// The setup may change the machine when it runs as root (effective user id 0) on behalf of a real
// user who is root or a member of the group sudo, wheel or admin. Groups come from the prefixed
// group database; membership is the user's primary group or being listed in the group.
bool IsAdministrator();
// The same decision for the given ids, for callers that know them (and for tests).
bool IsAdministratorFor(uid_t effectiveUid, uid_t realUid);

}  // namespace shell
