#pragma once
// Helpers for tests that drive the Qt event loop.
#include <functional>

// Handles events until cond() holds or timeout_ms pass; returns whether it held. cond() may
// take something (accept a connection, read bytes): it is called once per pass and never again
// once it has held, so what it took on its last call is never taken and dropped by a second one.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms = 5000);
// Handles events for the given time.
void SpinFor(int milliseconds);
