#pragma once

#include <chrono>
#include <functional>

// Waits up to the guard time for condition to hold, checking now and then; for states that
// settle asynchronously in another process and announce themselves nowhere.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds guard = std::chrono::seconds(20));
