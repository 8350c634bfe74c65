/*
 * Offers one frame to a list of connections, catching what each SendBuf throws so that the loop
 * still reaches the rest.
 */
#include "conversation/data_send.h"

#include "connections/socket_components.h"

std::exception_ptr SendToEach(const std::vector<TCustomWinSocket*>& connections,
                              std::string_view frame, const SendOutcome& outcome) {
  std::exception_ptr first_failure;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    // Stays 0 when SendBuf throws, so the outcome sees no bytes for a failed call.
    int taken = 0;
    std::exception_ptr failure;
    try {
      taken = connections[i]->SendBuf(frame.data(), static_cast<int>(frame.size()));
    } catch (...) {
      failure = std::current_exception();
      if (!first_failure) first_failure = failure;
    }
    if (outcome) outcome(i, taken, failure);
  }
  return first_failure;
}
