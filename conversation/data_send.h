#pragma once
// Handing one data frame to every terminal connected to the server.
#include <cstddef>
#include <exception>
#include <functional>
#include <string_view>
#include <vector>

class TCustomWinSocket;

// How the frame fared with connections[index]: SendBuf's result (the bytes taken, 0 when the
// connection was not connected or the call failed), and the failure the call threw, or null.
using SendOutcome =
    std::function<void(std::size_t index, int taken, const std::exception_ptr& failure)>;

// Hands the frame to each connection in one SendBuf call of its own, in order. A connection
// that cannot take it (its output queue is full, its link just broke: that one is closed with
// its events) does not keep the frame from the ones after it. Returns the first failure, for
// the caller to report once the loop is over; null when every connection took the frame.
// No event loop runs meanwhile, so a connection closed by a failure stays a valid (closed)
// object until the loop is over. `outcome`, when given, hears of each connection right after
// its call.
std::exception_ptr SendToEach(const std::vector<TCustomWinSocket*>& connections,
                              std::string_view frame, const SendOutcome& outcome = nullptr);
