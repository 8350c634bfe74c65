#pragma once
#include <chrono>

// Holds the thread for the given number of milliseconds. No events are handled meanwhile.
void Sleep(unsigned milliseconds);

// Holds the thread until the given moment of the steady clock, never returning before it and
// as little after it as the machine allows: the calling thread's timer slack is made small
// (once, on its first wait), the thread sleeps until shortly before the deadline and spins the
// rest. How early it wakes to spin follows what its sleeps have overshot lately, within
// kMaxSpin, so the spin costs little CPU on a quiet machine.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

inline constexpr std::chrono::microseconds kMaxSpin{200};
