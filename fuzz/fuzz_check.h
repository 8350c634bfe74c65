#pragma once
// What every fuzz target shares: its input as bytes, and checks that abort. An abort is what
// libFuzzer and the corpus replay both report as a finding, with the input that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

inline std::string_view AsBytes(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

// A property the code under test must keep for every input.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// The entry point libFuzzer calls once an input; the corpus replay calls it for each file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
