#pragma once
#include <chrono>

// Holds the thread for the given number of milliseconds. No events are handled meanwhile.
void Sleep(unsigned milliseconds);

// Holds the thread until the given moment of the steady clock (absolute schedules do not drift).
void SleepUntil(std::chrono::steady_clock::time_point deadline);
