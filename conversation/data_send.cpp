#include "conversation/data_send.h"

#include "connections/socket_components.h"

std::exception_ptr SendToEach(const std::vector<TCustomWinSocket*>& connections,
                              std::string_view frame) {
  std::exception_ptr first_failure;
  for (TCustomWinSocket* connection : connections) {
    try {
      connection->SendBuf(frame.data(), static_cast<int>(frame.size()));
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  return first_failure;
}
