#pragma once
// The operator's settings the console core works with, as plain values: what the window's
// fields and boxes read at the moment of an event (or what the command line starts them with).
// The numbers are kept as the fields' texts: each is converted when it is used, so a text that
// does not convert fails at the very point it always has (a received block's terminal numbers
// before any byte is taken, the delay when a frame is queued).
#include <string>

#include "conversation/inbound.h"

struct ConsoleSettings {
  std::string main_terminal = "100";  // m_term_id_edit
  std::string sub_terminal = "110";   // m_sub_term_id_edit
  std::string send_delay = "1";       // m_send_delay_time_edit: the per-byte pause, ms
  ReplySettings replies;              // the three automatic-reply boxes

  friend bool operator==(const ConsoleSettings&, const ConsoleSettings&) = default;
};
