#pragma once
// Per-terminal counters for the Terminals view: one row per link, that is every connection the
// server accepted and each connection of the client link, kept up to date by the window's
// handlers (one call per event) and read by the view when it refreshes.
//
// Cost: a block costs one hash lookup, a few additions and the frame parser's walk over its
// bytes (at most 32 KiB of a flood's block, see kWalkedWhole); nothing is formatted or
// signalled per block (the last frame is kept as it came and
// described when the view shows it). Bytes out are read from the sockets
// (TCustomWinSocket::BytesSent) only when the view asks (Sync) and when a link closes.
// Closed rows stay until ClearClosed, at most kMaxClosedRows of them: the oldest leave first.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connections/socket_components.h"
#include "conversation/link_side.h"
#include "frames/frame_texts.h"

struct TerminalRow {
  std::uint64_t id = 0;  // unique; a later link has a larger one
  LinkSide side = LinkSide::Server;
  std::string terminal;           // the terminal's end, "ADDRESS:PORT"
  std::int64_t connected_ms = 0;  // when the link opened, ms since the epoch
  std::uint64_t blocks_in = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;     // as of the last Sync, or the close
  std::int64_t last_seen_ms = -1;  // the last block's arrival; -1 before the first
  // What the last block that finished a frame or a run of bytes that is not a frame held,
  // for the Last frame and Check columns: its last frame as it came (described only when
  // asked, TerminalLinks::TextsOf), or the texts of a block without a frame. Empty before.
  std::string last_frame_bytes;
  mutable FrameSummary texts;
  mutable bool texts_stale = false;
  std::uint64_t check_errors = 0;  // damaged frames and runs of bytes that are not a frame
  CloseReason closed = CloseReason::Open;
  std::string state;  // "open", or "closed: " and why

  bool IsOpen() const { return closed == CloseReason::Open; }
};

class TerminalLinks {
 public:
  // Milliseconds since the epoch; tests give a fake one.
  using Clock = std::function<std::int64_t()>;
  static Clock SystemClock();
  static constexpr std::size_t kMaxClosedRows = 10000;
  // A block up to this size is walked for frames whole. A larger one comes only from a
  // terminal sending faster than the console reads (a frame a second arrives as a block of
  // its own): of it, the first and the last kWalkedEdge bytes are walked, so a flood costs
  // the parser a bounded share of each read event (as the traffic log's frames= does); the
  // frames in its middle are not looked at, and not counted.
  static constexpr std::size_t kWalkedWhole = 64u << 10;
  static constexpr std::size_t kWalkedEdge = 16u << 10;

  explicit TerminalLinks(Clock clock = SystemClock());
  TerminalLinks(const TerminalLinks&) = delete;
  TerminalLinks& operator=(const TerminalLinks&) = delete;

  // A connection opened (its connect event): a new row. A socket already open here is closed
  // first (it must have closed without an event).
  void Opened(TCustomWinSocket* socket, LinkSide side, std::string terminal);
  // A block taken from an open link (ignored for a socket not open here). A frame the block
  // leaves unfinished is completed by the link's next block (FrameStream), so a frame split
  // over two blocks is one frame and two frames in one block are two.
  void Received(const TCustomWinSocket* socket, std::string_view block);
  // The link is closing (its disconnect event, the socket still open): why, and its last
  // bytes out, are read from the socket. Ignored for a socket not open here.
  void Closed(const TCustomWinSocket* socket);
  // Bytes out of every open link, read from the sockets now.
  void Sync();
  // Removes every closed row.
  void ClearClosed();

  // The Last frame and Check texts of a row (SummarizeFrames: code page 949 text; "" before
  // the first frame), described now when the row's last frame changed since they were.
  static const FrameSummary& TextsOf(const TerminalRow& row);
  // A row by id; null once it has been removed.
  const TerminalRow* Find(std::uint64_t id) const;
  // Every row, in no particular order.
  template <class Visit>
  void ForEachRow(Visit&& visit) const {
    for (const auto& entry : rows_) visit(entry.second);
  }
  // The open connection of a row; null once it has closed.
  TCustomWinSocket* SocketOf(std::uint64_t id) const;
  // Ids handed out so far are below this one (ids start at 1).
  std::uint64_t NextId() const { return next_id_; }
  std::size_t RowCount() const { return rows_.size(); }
  std::size_t OpenCount() const { return open_.size(); }

 private:
  struct OpenLink {
    TerminalRow* row;
    TCustomWinSocket* socket;
    FrameStream frames;
  };
  // Feeds bytes to the link's stream and takes in what they finished. `mid_stream`: the
  // bytes follow others that were not walked.
  void Walk(OpenLink& link, TerminalRow& row, std::string_view bytes, bool mid_stream);

  Clock clock_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, TerminalRow> rows_;  // node-based: rows stay in place
  std::unordered_map<const TCustomWinSocket*, OpenLink> open_;
  std::unordered_map<std::uint64_t, TCustomWinSocket*> open_ids_;
  std::deque<std::uint64_t> closed_;  // closed rows, oldest first
  std::vector<FrameItem> items_;      // a block's frames; kept to reuse its room
};

// The State column's text for a close: "closed: by the terminal", "closed: reset",
// "closed: keepalive timeout", "closed: by the operator", "closed: error N (TEXT)".
std::string ClosedStateText(CloseReason reason, int error);
