#pragma once
// What the console does with a received block, as plain functions: the two display lines and
// the automatic replies the block calls for.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "conversation/link_side.h"
#include "platform/byte_text.h"  // BytesToHexText: the hex line

// The block read as text: everything before its first zero byte.
std::string_view TextLineOf(std::string_view block);

struct ReplySettings {
  bool auto_ack = true;
  bool auto_door_open = false;
  bool auto_door_close = false;
  friend bool operator==(const ReplySettings&, const ReplySettings&) = default;
};

// The answer to a block: the ACK "60" or the negative reply "51".
enum class ReplyKind { Ack, Negative };
// Whose number a frame carries: the main terminal's field or the sub terminal's.
enum class Terminal { Main, Sub };
// The door command "DO" or "DC"; door commands always carry the main terminal number.
enum class Door { Open, Close };

struct AckReply {
  ReplyKind kind;
  Terminal terminal;
  friend bool operator==(const AckReply&, const AckReply&) = default;
};
struct DoorCommand {
  Door door;
  friend bool operator==(const DoorCommand&, const DoorCommand&) = default;
};
// One automatic send, in the order it is to be made.
using ReplyCall = std::variant<AckReply, DoorCommand>;

// Looks at bytes 1-2 (command code) and 3-5 (terminal number) of the block, positions past its
// end counting as zero bytes, and decides the replies:
//   "60" or "51": none;
//   "lo" or "lc": with auto ACK, "60" when the number equals the sub terminal text, else "51",
//                 both for the sub terminal; no door command;
//   any other:    with auto ACK, "60" when the number equals the main terminal text, else "51",
//                 both for the main terminal; then, for a block that came in over the client
//                 link, "DO" and "DC" as set.
// Replies leave over the client link whichever link the block came in on.
std::vector<ReplyCall> PlanReplies(std::string_view block, std::string_view main_terminal,
                                   std::string_view sub_terminal, const ReplySettings& settings,
                                   LinkSide path);

// A server connection's event line: the prefix, the console's own address of that connection,
// "Local Port:" and its port, with nothing between them.
std::string ServerConnectionLine(std::string_view prefix, std::string_view local_address,
                                 int local_port);
