#pragma once
// The listener that plays the other end on this machine, for the tests, the benchmarks and the
// soak (the components themselves listen through os_socket.h): one place for its set-up.
#include "connections/os_socket.h"

enum class OsBlocking { No, Yes };

// A listening IPv4 TCP socket on 127.0.0.1 at a port the system picks (port gets it), with
// address reuse and the backlog given, not inherited by child processes; non-blocking unless
// asked. kInvalidSocket on failure (port is then 0).
NativeSocket OsListenOnLoopback(int backlog, int& port, OsBlocking blocking = OsBlocking::No);
