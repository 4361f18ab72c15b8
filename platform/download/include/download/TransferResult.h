#pragma once

#include <cstdint>

namespace download {

// The result code of a finished transfer: curlCode is libcurl's CURLcode, httpStatus the last
// response's status (0 when there was none), redirected whether a redirect was met on the way.
// The table is in the function and in the README ("Downloads").
std::int32_t MapTransferResult(int curlCode, long httpStatus, bool redirected) noexcept;

}  // namespace download
