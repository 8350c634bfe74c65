#pragma once
// The queue of paced control frames on the client link, as plain logic over a clock: which
// frame goes next, when its next byte is due, and what becomes of the frames behind one that
// failed. It never waits: Run() does what is due and says when it next has work, so whoever
// drives it (paced_sender.h on the event loop, or a test with a fake clock) decides how to
// wait. The pacing rules are those of SendPaced (paced_send.h), from frame to frame:
//   - a frame's lead pause starts when it is queued, or when the frame before it has ended its
//     tail pause, whichever is later: frames never overlap on the wire;
//   - the connected state is tested once, when the lead pause has passed, before the first
//     byte;
//   - each byte goes in a send of its own, and the next one is due one per-byte pause after
//     the moment that send returned; after the last byte come its pause and the tail pause,
//     and only then is the frame done.
// A wait that ends late makes the rest of the queue later; no pause is ever made shorter.
//
// Frames leave in the order they were queued. The frames of one chain (the replies to one
// received block: ACK or negative reply, then DO, then DC) end together: once one fails, the
// rest of its chain is not sent.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "conversation/inbound.h"
#include "conversation/paced_send.h"

// Where the frames go (the client link), as the queue needs it.
class PacedLink {
 public:
  virtual ~PacedLink() = default;
  virtual bool Connected() = 0;
  // Hands one byte over. False when the link was not connected and nothing left; a hard
  // error may throw. Either ends the frame.
  virtual bool SendByte(char byte) = 0;
};

// Who asked for a frame.
enum class FrameOrigin { Automatic, ByHand };

// What a frame answers, so that what becomes of it can be told per terminal.
struct FrameCause {
  FrameOrigin origin = FrameOrigin::Automatic;
  // The frames that share a chain number end together (see above); PacedQueue::NewChain()
  // gives a fresh one, for each received block and each hand-sent frame.
  std::uint64_t chain = 0;
  // The terminal whose block the frame answers, and the link it came in on; for a hand-sent
  // frame an empty address and port -1.
  LinkSide path = LinkSide::Client;
  std::string address;
  int port = -1;
  // The terminal number the answered block carries (its bytes 3-5, zero bytes past its end),
  // which fault rules match; empty for a hand-sent frame.
  std::string number{};
};

enum class PacedResult {
  Sent,          // every byte left, and the frame's last pause has passed
  NotConnected,  // nothing left: the link was down when the frame came or before its first byte
  QueueFull,     // refused when it came: it would have waited longer than kMaxWait
  Failed,        // the link failed (an exception) or went down part way; see failure
  ChainEnded,    // not sent: a frame before it in its chain did not leave
  Abandoned,     // not sent, or cut part way: the queue was emptied (the link closed, the end)
};
inline constexpr std::size_t kPacedResults = 6;

struct PacedOutcome {
  PacedResult result = PacedResult::Sent;
  PacedSendTimes times;        // what left, and when
  std::exception_ptr failure;  // Failed by an exception: the exception
  std::string why;             // Abandoned: the reason given to Abandon
  // The link failed under the frame (an exception, or Abandon told so): the failure's own
  // report stands for the frame's.
  bool link_failed = false;
};

// A control frame waiting for the link.
struct PacedFrame {
  std::string bytes;
  Pacing pacing;
  FrameCause cause;
  // Called once with the frame's outcome, after the queue's own handler; may be empty.
  std::function<void(const PacedOutcome&)> done;
  // The fault rule that changed the frame (its text, fault_rules.h); empty: none did. The
  // queue sends the bytes as they are; the traffic log names the rule.
  std::string fault{};
  // The time the rule added to the frame on the wire (a delay, longer pauses, the frame twice):
  // what the queue blames on the rule when it is full.
  std::chrono::nanoseconds fault_time{0};
};

class PacedQueue {
 public:
  using time_point = PacingClock::time_point;

  // The bound: a frame is refused (QueueFull) when the frames ahead of it would keep it from
  // starting for longer than this, counted with their pauses as asked. A minute: at the
  // default pacing (30 ms a frame) that is one reply each for 2,000 terminals that all spoke
  // at once (a fire alarm, a power return); a reply later than that is of no use to a
  // terminal, which has retried by then. With slower pacing fewer frames fit: the bound is
  // time, not a count. At most 3,000 frames wait (20 ms a frame with no per-byte pause).
  static constexpr std::chrono::seconds kMaxWait{60};

  // Called once for every frame queued or refused, with how it ended: from Add when it is
  // refused at once, else from Run or Abandon. It may call Add and Abandon, never Run, and
  // must not run a nested event loop (post what would).
  using Finished = std::function<void(const PacedFrame&, const PacedOutcome&)>;

  PacedQueue(PacedLink& link, PacingClock& clock, Finished on_finished = {});

  // A chain number not given before.
  std::uint64_t NewChain() { return ++last_chain_; }

  // Queues the frame behind the others; true when queued. It is dropped at once, without any
  // pause (the pauses are only ever around bytes on the wire), and reported before this
  // returns: NotConnected while the link is down, ChainEnded when a frame of its chain has
  // already failed or been refused, QueueFull past kMaxWait.
  bool Add(PacedFrame frame);

  // Does everything that is due by now: tests, bytes, ends of frames. Returns when it next has
  // something to do, or nothing when no frame waits.
  std::optional<time_point> Run();
  // When Run next has something to do, without doing anything.
  std::optional<time_point> NextDue() const;
  // False while what is due next is only the end of a frame's tail pause: the next frame's
  // pauses are counted from when it was due, so a late call there delays no byte.
  bool NextDueIsExact() const { return !active_ || !active_->in_tail; }

  // Ends every frame not done as Abandoned with why, in order: a frame part way is cut, one in
  // its tail pause counts as Sent (all its bytes left). link_failed: the link closed because it
  // failed. Called from within a byte's send (the link closing under it), it leaves that frame
  // to its send's result and ends the rest right after that send.
  void Abandon(std::string why, bool link_failed = false);

  // The fault rule (PacedFrame::fault) that holds the queue past kMaxWait by now: the one that
  // added most of the time ahead, when without the time rules added (fault_time) a frame added
  // now would not wait that long (a "delay 60s" rule, not the terminals, fills the queue).
  // Empty when the frames as built fill it. Asked once frames are refused, to say why; it
  // looks at every frame that waits.
  std::string RuleHoldingTheQueue() const;

  // The time a frame takes on the wire by its pauses as asked: the lead pause, a pause after
  // every byte, the tail pause.
  static std::chrono::nanoseconds Length(const PacedFrame& frame);

  // No frame waits and none is on the way.
  bool Idle() const { return !active_ && waiting_.empty(); }
  std::size_t Waiting() const { return waiting_.size() + (active_ ? 1 : 0); }
  // Frames that ended with the result, since the queue was made.
  std::uint64_t Count(PacedResult result) const {
    return counts_[static_cast<std::size_t>(result)];
  }

 private:
  struct Entry {
    PacedFrame frame;
    time_point queued;
  };
  struct Active {
    Entry entry;
    time_point due;        // when the next step may run
    std::size_t next = 0;  // the next byte
    bool tested = false;   // the connected test passed
    bool in_tail = false;  // every byte left: due is the end of the last pause
    PacedSendTimes times;
  };

  // When the frame on the way ends its tail pause, as its pauses are asked; free_at_ when none.
  time_point ActiveEnd() const;
  // When the link is free of every frame queued so far, by their pauses as asked.
  time_point BusyUntil(time_point now) const;
  void Start(Entry entry);
  // Ends the frame on the way with the result, and what it ends with it.
  void EndActive(PacedResult result, std::exception_ptr failure = {}, std::string why = {},
                 bool link_failed = false);
  void EndChain(std::uint64_t chain);
  void Report(const PacedFrame& frame, const PacedOutcome& outcome);
  void AbandonNow();

  PacedLink& link_;
  PacingClock& clock_;
  Finished on_finished_;
  std::deque<Entry> waiting_;
  std::chrono::nanoseconds waiting_length_{0};  // the Length of every waiting frame
  std::optional<Active> active_;
  time_point free_at_{};  // when the last frame's tail pause ends
  std::uint64_t last_chain_ = 0;
  std::uint64_t ended_chain_ = 0;  // the last chain that ended early; 0: none
  bool sending_ = false;           // inside link_.SendByte
  struct Abandoning {
    std::string why;
    bool link_failed;
  };
  std::optional<Abandoning> abandon_after_send_;
  std::array<std::uint64_t, kPacedResults> counts_{};
};
