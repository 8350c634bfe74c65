#include "conversation/terminal_links.h"

#include <QDateTime>
#include <algorithm>

namespace {

const char kOpen[] = "open";
// A link's frame stream keeps at most about this much room between blocks.
constexpr std::size_t kKeptStreamRoom = 4096;

}  // namespace

std::string ClosedStateText(CloseReason reason, int error) {
  switch (reason) {
    case CloseReason::Open:
      return kOpen;
    case CloseReason::EndOfStream:
      return "closed: by the terminal";
    case CloseReason::Reset:
      return "closed: reset";
    case CloseReason::TimedOut:
      return "closed: keepalive timeout";
    case CloseReason::Local:
      return "closed: by the operator";
    case CloseReason::Failed:
      break;
  }
  return "closed: error " + std::to_string(error) + " (" + OsErrorText(error) + ")";
}

TerminalLinks::Clock TerminalLinks::SystemClock() {
  return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

TerminalLinks::TerminalLinks(Clock clock) : clock_(std::move(clock)) {}

void TerminalLinks::Opened(TCustomWinSocket* socket, LinkSide side, std::string terminal) {
  if (open_.contains(socket)) Closed(socket);
  const std::uint64_t id = next_id_++;
  TerminalRow& row = rows_[id];
  row.id = id;
  row.side = side;
  row.terminal = std::move(terminal);
  row.connected_ms = clock_();
  row.state = kOpen;
  open_.emplace(socket, OpenLink{&row, socket, {}});
  open_ids_.emplace(id, socket);
}

void TerminalLinks::Received(const TCustomWinSocket* socket, std::string_view block) {
  const auto it = open_.find(socket);
  if (it == open_.end()) return;
  OpenLink& link = it->second;
  TerminalRow& row = *link.row;
  ++row.blocks_in;
  row.bytes_in += block.size();
  row.last_seen_ms = clock_();
  if (block.size() <= kWalkedWhole) {
    Walk(link, row, block, false);
    return;
  }
  // A flood: the block's two ends, the stream starting afresh for the last (the frame it
  // leaves unfinished is completed by the next block as ever).
  Walk(link, row, block.substr(0, kWalkedEdge), false);
  link.frames = FrameStream();
  Walk(link, row, block.substr(block.size() - kWalkedEdge), true);
}

void TerminalLinks::Walk(OpenLink& link, TerminalRow& row, std::string_view bytes,
                         bool mid_stream) {
  items_.clear();
  link.frames.Feed(bytes, items_);
  // The stream keeps the room of the largest feed; after a large one with nothing waiting,
  // a fresh stream gives it back (ten thousand links each keeping 64 KiB would add up).
  const bool release = bytes.size() > kKeptStreamRoom && link.frames.Pending() == 0;
  const FrameItem* last_frame = nullptr;
  for (const FrameItem& item : items_) {
    // Walking from the middle of a stream, what comes before the first frame may be the end
    // of one that was not walked: not counted against the terminal.
    if (mid_stream && &item == &items_.front() && item.kind == FrameItemKind::Bytes) continue;
    const bool damaged = item.kind == FrameItemKind::Bytes || !item.check_ok ||
                         (item.kind == FrameItemKind::Control && !item.filler_ok);
    row.check_errors += damaged ? 1 : 0;
    if (item.kind == FrameItemKind::Control || item.kind == FrameItemKind::Data) last_frame = &item;
  }
  if (last_frame != nullptr) {
    row.last_frame_bytes.assign(last_frame->bytes);
    row.texts_stale = true;
  } else if (!items_.empty() && !mid_stream) {
    row.last_frame_bytes.clear();
    row.texts = SummarizeFrames(items_);  // bytes that are not a frame: a count, no bytes kept
    row.texts_stale = false;
  }
  // No item: the start of a frame the next block finishes.
  items_.clear();  // its views point into the stream
  if (release) link.frames = FrameStream();
}

void TerminalLinks::Closed(const TCustomWinSocket* socket) {
  const auto it = open_.find(socket);
  if (it == open_.end()) return;
  TerminalRow& row = *it->second.row;
  row.bytes_out = socket->BytesSent();
  row.closed = socket->ClosedBecause();
  // A close the socket layer gave no reason for (it cannot happen in a disconnect event,
  // but a row must never read "open" once closed): as if this side closed it.
  if (row.closed == CloseReason::Open) row.closed = CloseReason::Local;
  row.state = ClosedStateText(row.closed, socket->CloseError());
  open_.erase(it);
  open_ids_.erase(row.id);
  closed_.push_back(row.id);
  while (closed_.size() > kMaxClosedRows) {
    rows_.erase(closed_.front());
    closed_.pop_front();
  }
}

void TerminalLinks::Sync() {
  for (auto& [socket, link] : open_) link.row->bytes_out = socket->BytesSent();
}

void TerminalLinks::ClearClosed() {
  for (const std::uint64_t id : closed_) rows_.erase(id);
  closed_.clear();
}

const FrameSummary& TerminalLinks::TextsOf(const TerminalRow& row) {
  if (row.texts_stale) {
    // The frame alone describes as it did in its block: the summary looks at the last frame.
    row.texts = SummarizeFrames(ParseBlock(row.last_frame_bytes));
    row.texts_stale = false;
  }
  return row.texts;
}

const TerminalRow* TerminalLinks::Find(std::uint64_t id) const {
  const auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

TCustomWinSocket* TerminalLinks::SocketOf(std::uint64_t id) const {
  const auto it = open_ids_.find(id);
  return it == open_ids_.end() ? nullptr : it->second;
}
