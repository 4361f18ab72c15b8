#pragma once

// Helpers for the audio library tests: a controlled session environment and a logger that keeps
// what it is given (tests/support).

#include "RecordingLogger.h"
#include "ScopedSessionEnvironment.h"

namespace zka_test {

using session_test::HostName;
using session_test::ScopedSessionEnvironment;
using testsupport::RecordingLogger;

}  // namespace zka_test
