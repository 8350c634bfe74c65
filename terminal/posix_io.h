#pragma once
// The few operating-system calls vorn-terminal makes, behind plain functions: non-blocking
// IPv4 TCP sockets, the descriptor limit and the process's CPU time. Errors come back as the
// system's text, ready to print.
#include <netinet/in.h>

#include <string>

// "127.0.0.1", "localhost" or "" (all local addresses) with a port; false for anything else
// (no name lookups: the console itself takes dotted addresses only).
bool ResolveIPv4(const std::string& host, int port, sockaddr_in& address);
std::string AddressText(const sockaddr_in& address);

// A listening socket (address reuse, the system's largest backlog); -1 and the error text on
// failure. bound_port is the port it got (what port 0 turned into).
int OpenListener(const sockaddr_in& address, int& bound_port, std::string& error);
// The next waiting connection, non-blocking, Nagle off; -1 when there is none.
int AcceptOne(int listener, sockaddr_in& peer);
// Starts a non-blocking connect with Nagle off (each write leaves as its own segment); -1 and
// the error text when it fails at once.
int StartConnect(const sockaddr_in& address, std::string& error);
// The error a non-blocking connect ended with; 0 when it succeeded.
int ConnectResult(int fd);
std::string LocalAddressText(int fd);

// The bytes the system took, or -1 with errno set (EAGAIN: full). Never raises SIGPIPE.
long SendSome(int fd, const char* bytes, std::size_t count);
// The bytes read, 0 at the end of the stream, -1 with errno set.
long ReadSome(int fd, char* bytes, std::size_t count);
void CloseOrderly(int fd);
// Closes with an RST, as a terminal that loses its power mid-conversation might.
void CloseWithReset(int fd);

std::string ErrorText(int code);
bool WouldBlock(int code);

// Raises the soft limit of open descriptors to the hard limit; returns the limit now in force.
long RaiseDescriptorLimit();
// User and system CPU time of the process so far, in seconds.
double ProcessCpuSeconds();
