// Runtime options of the sanitizer and fuzz builds, linked into every executable of them. The
// runtimes ask for these before reading ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS and
// TSAN_OPTIONS, so the environment can still override any of them for one run. Each build
// links the runtimes of its own sanitizers; the others' hooks are never asked.

#define VORN_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// The first report ends the program with a failing status.
VORN_SANITIZER_HOOK const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:"
         "check_initialization_order=1";
}

VORN_SANITIZER_HOOK const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

// Leaks in system libraries that this program cannot free; each has its reason in the file.
VORN_SANITIZER_HOOK const char* __lsan_default_options() {
  return "suppressions=" VORN_LSAN_SUPPRESSIONS;
}

// ThreadSanitizer (the thread build): the first race or lock-order report ends the program, with
// both stacks of a lock-order inversion; Qt's own uninstrumented internals are suppressed, each
// with its reason in the file.
VORN_SANITIZER_HOOK const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" VORN_TSAN_SUPPRESSIONS;
}
