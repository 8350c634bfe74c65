#pragma once
// What the console core tells the one showing it (the window; a test's recorder): the memos'
// lines, the client link's state, and what must reach the operator in a box. Called from the
// event loop's thread, inside the core's own calls: an implementation must not run a nested
// event loop (a box or the exception display is posted, never opened in place).
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "conversation/link_side.h"
#include "traffic_log/traffic_recorder.h"

// The terminal at the other end of a link.
struct LinkPeer {
  std::string address;
  int port = -1;
  std::string local_address;  // the console's own end, for a capture
  int local_port = -1;
  operator TrafficPeer() const { return {address, port, local_address, local_port}; }
};

// "ADDRESS:PORT", "-" for what is not known.
std::string EndpointText(const LinkPeer& peer);

class ConsoleReport {
 public:
  // The memo a line goes to: the text memo (Memo_ASCII) or the hex memo (Memo_HEX).
  enum class Memo { Text, Hex };
  // The terminal an event is about, asked only when shown (a memo that shows origins).
  using Peer = std::function<LinkPeer()>;

  virtual ~ConsoleReport() = default;
  // A block taken from a link: both memos show it, each its way.
  virtual void BlockReceived(const Peer& peer, std::string_view block) = 0;
  // A line of the console's own (a link opened or closed).
  virtual void ConsoleLine(Memo memo, const Peer& peer, std::string_view line) = 0;
  // The client link connected (Connect Client's caption turns to its closing).
  virtual void ClientConnected() = 0;
  // A failure as a handler's exception would show, once the core has gone on.
  virtual void Failure(std::exception_ptr failure) = 0;
  // An error for the operator's box (a recorder that failed, frames being refused).
  virtual void Alert(const std::string& text) = 0;
};
