#pragma once
// CPU time of the calling thread and of the whole process, and the time the calling thread
// waited for a core: what the benchmarks weigh their figures by.
#include <cstdio>
#include <ctime>

inline double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of the calling thread, in seconds.
inline double ThreadCpuSeconds() {
  return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// CPU time of the whole process (every thread), in seconds.
inline double ProcessCpuSeconds() {
  return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Time the calling thread was ready to run but waited for a core, in seconds (the kernel's
// schedstat; 0 where it is not kept). What the machine's other work took from a figure.
inline double ThreadRunQueueWaitSeconds() {
  unsigned long long running = 0, waiting = 0;
  if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(f, "%llu %llu", &running, &waiting) != 2) waiting = 0;
    std::fclose(f);
  }
  return static_cast<double>(waiting) * 1e-9;
}
