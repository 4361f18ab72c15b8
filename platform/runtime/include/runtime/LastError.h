#pragma once

#include <cstdint>

namespace runtime {

// Error codes that this layer reports itself; failures of POSIX calls report their errno value.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr std::uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr std::uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr std::uint32_t ERROR_INVALID_THREAD_ID = 1444;
inline constexpr std::uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;

// Per-thread code of the last failure, as the callers of this layer expect to read it.
std::uint32_t GetLastError() noexcept;
void SetLastError(std::uint32_t code) noexcept;
// Stores the current errno as the last error and returns it.
std::uint32_t SetLastErrorFromErrno() noexcept;

}  // namespace runtime
