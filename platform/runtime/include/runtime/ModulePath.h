#pragma once

#include <string>

namespace runtime {

// Full path of the running program; empty (with the last error) when it cannot be read.
std::string GetModuleFileName();
// Full path of the shared library or program that holds address; empty when unknown.
std::string GetModuleFileNameOf(const void* address);

}  // namespace runtime
