#include "appframework/CommandLineInfo.h"

namespace appframework {

void CCommandLineInfo::ParseParam(const char* /*param*/, bool /*isSwitch*/, bool /*isLast*/) {}

}  // namespace appframework
