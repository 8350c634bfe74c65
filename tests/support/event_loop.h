#pragma once
// Helpers for tests that drive the Qt event loop.
#include <functional>

// Handles events until cond() holds or timeout_ms pass; returns cond().
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms = 5000);
// Handles events for the given time.
void SpinFor(int milliseconds);
