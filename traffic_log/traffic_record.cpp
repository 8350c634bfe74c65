/*
 * Turns one record into one line of the log. AppendRecord writes the fixed head (time, link,
 * address and port, event), then walks the table of fields, where the event and the status decide
 * which may appear and Has settles the optional ones. The helpers above it quote and escape the
 * text fields, bringing code page 949 text to UTF-8 first. The only state kept here between calls
 * is one text buffer per thread.
 */
#include "traffic_log/traffic_record.h"

#include "conversation/inbound.h"
#include "frames/frame_texts.h"
#include "platform/byte_text.h"
#include "platform/cp949.h"
#include "traffic_log/log_escape.h"

namespace {

void AppendUtf8Field(LogBuffer& out, std::string_view key, std::string_view utf8_text) {
  out.Append(' ');
  out.Append(key);
  out.Append("=\"");
  AppendEscaped(out, utf8_text, Escaping::Quoted);
  out.Append('"');
}

void AppendCp949Field(LogBuffer& out, std::string_view key, std::string_view cp949_text) {
  // ASCII reads the same in both encodings: no copy for what terminals mostly send.
  if (IsAsciiText(cp949_text)) {
    AppendUtf8Field(out, key, cp949_text);
  } else {
    // The converted text is a temporary that lives until this call returns, so it must be appended
    // here and not kept as a view.
    AppendUtf8Field(out, key, Cp949ToUtf8(cp949_text));
  }
}

// What the block held (frames/frame_texts.h), parsed here on the writer's thread. The text's
// room is kept for the next line unless a large block made it large.
void AppendFramesField(LogBuffer& out, std::string_view block) {
  constexpr std::size_t kKeptRoom = 64 * 1024;
  thread_local std::string text;
  text.clear();
  AppendFramesLogText(text, block);
  AppendCp949Field(out, log_record::NameOf(log_record::Field::Frames), text);
  // clear() keeps the capacity, so swapping with an empty string is what gives a large block's
  // memory back.
  if (text.capacity() > kKeptRoom) std::string().swap(text);
}

log_record::Event EventOf(TrafficRecord::Kind kind) {
  using log_record::Event;
  // No default, so that the compiler can warn when a Kind is added without its event.
  switch (kind) {
    case TrafficRecord::Kind::Connect:
      return Event::Connect;
    case TrafficRecord::Kind::Disconnect:
      return Event::Disconnect;
    case TrafficRecord::Kind::Error:
      return Event::Error;
    case TrafficRecord::Kind::Received:
      return Event::Recv;
    case TrafficRecord::Kind::Sent:
      return Event::Sent;
  }
  // Reached only by a value outside the enumerators.
  return Event::Error;
}

// Whether the record has what an optional field tells.
bool Has(const TrafficRecord& record, log_record::Field field) {
  using log_record::Field;
  switch (field) {
    case Field::First:
    case Field::Last:
      return record.paced;
    case Field::Fault:
      return !record.fault.empty();
    default:
      return true;
  }
}

}  // namespace

void AppendRecord(LogBuffer& out, UtcTimeText& time_text, const TrafficRecord& record) {
  using log_record::Field;
  using log_record::Presence;
  const log_record::Event event = EventOf(record.kind);
  time_text.Append(out, record.time);
  out.Append(' ');
  out.Append(log_record::NameOf(record.link == LinkSide::Client ? log_record::Link::Client
                                                                : log_record::Link::Server));
  out.Append(' ');
  // An unknown end still gives both halves: an empty address with port -1 is written as "-:-",
  // while port 0 is written as 0.
  if (record.address.empty()) {
    out.Append('-');
  } else {
    AppendEscaped(out, record.address, Escaping::Bare);
  }
  out.Append(':');
  if (record.port < 0) {
    out.Append('-');
  } else {
    AppendDecimal(out, static_cast<std::uint64_t>(record.port));
  }
  out.Append(' ');
  out.Append(log_record::NameOf(event));

  // The order of kFields is the order of the fields on the line.
  for (const Field field : log_record::kFields) {
    const Presence presence = log_record::PresenceOf(field, event, record.status);
    // Has is asked only about optional fields. One it has no rule for is written even when its
    // value is empty.
    if (presence == Presence::Never || (presence == Presence::Optional && !Has(record, field)))
      continue;
    if (field == Field::Frames) {  // its own quoting: the text is made on the way
      AppendFramesField(out, record.bytes);
      continue;
    }
    const std::string_view name = log_record::NameOf(field);
    switch (field) {
      case Field::Status:
        out.Append(' ');
        out.Append(name);
        out.Append('=');
        out.Append(log_record::NameOf(record.status));
        break;
      case Field::N:
      case Field::Unsent:
        out.Append(' ');
        out.Append(name);
        out.Append('=');
        // N counts the whole frame, sent or not: 10 bytes cut short after 4 give N 10 and Unsent
        // 6.
        AppendDecimal(out, field == Field::N ? record.bytes.size() : record.unsent);
        break;
      case Field::First:
      case Field::Last:
        out.Append(' ');
        out.Append(name);
        out.Append('=');
        time_text.Append(out, field == Field::First ? record.first_byte : record.last_byte);
        break;
      case Field::Hex:
        out.Append(' ');
        out.Append(name);
        out.Append('=');
        AppendHex(out, record.bytes);
        break;
      case Field::Fault:
        AppendUtf8Field(out, name, record.fault);
        break;
      case Field::Text:
        AppendCp949Field(out, name, TextLineOf(record.bytes));
        break;
      case Field::Why:
        AppendCp949Field(out, name, record.text);
        break;
      case Field::Frames:
        // Handled before the switch; listed so that the switch names this enumerator too.
        break;
    }
  }
  out.Append('\n');
}
