#pragma once

namespace runtime {

inline constexpr int kStdInput = 0;
inline constexpr int kStdOutput = 1;

// Puts a standard stream into binary (untranslated) mode. Linux translates nothing, but the
// stream must exist and be open for its direction: returns 0, or -1 with errno set.
int SetBinaryMode(int fd) noexcept;

// A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
void IgnoreBrokenPipeSignal() noexcept;

}  // namespace runtime
