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
  AppendCp949Field(out, "frames", text);
  if (text.capacity() > kKeptRoom) std::string().swap(text);
}

std::string_view EventName(TrafficRecord::Kind kind) {
  switch (kind) {
    case TrafficRecord::Kind::Connect:
      return "connect";
    case TrafficRecord::Kind::Disconnect:
      return "disconnect";
    case TrafficRecord::Kind::Error:
      return "error";
    case TrafficRecord::Kind::Received:
      return "recv";
    case TrafficRecord::Kind::Sent:
      return "sent";
  }
  return "";
}

}  // namespace

void AppendRecord(LogBuffer& out, UtcTimeText& time_text, const TrafficRecord& record) {
  time_text.Append(out, record.time);
  out.Append(record.link == LinkSide::Client ? " client " : " server ");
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
  out.Append(EventName(record.kind));

  switch (record.kind) {
    case TrafficRecord::Kind::Connect:
    case TrafficRecord::Kind::Disconnect:
      break;
    case TrafficRecord::Kind::Error:
      AppendCp949Field(out, "why", record.text);
      break;
    case TrafficRecord::Kind::Received:
      out.Append(" n=");
      AppendDecimal(out, record.bytes.size());
      out.Append(" hex=");
      AppendHex(out, record.bytes);
      AppendFramesField(out, record.bytes);
      AppendCp949Field(out, "text", TextLineOf(record.bytes));
      break;
    case TrafficRecord::Kind::Sent: {
      using Status = TrafficRecord::Status;
      const bool ok = record.status == Status::Ok;
      out.Append(ok                                 ? " status=ok"
                 : record.status == Status::Cut     ? " status=cut"
                 : record.status == Status::Dropped ? " status=dropped"
                                                    : " status=failed");
      out.Append(" n=");
      AppendDecimal(out, record.bytes.size());
      if (!ok) {
        out.Append(" unsent=");
        AppendDecimal(out, record.unsent);
      }
      if (record.paced && record.status != Status::Failed && record.status != Status::Dropped) {
        out.Append(" first=");
        time_text.Append(out, record.first_byte);
        out.Append(" last=");
        time_text.Append(out, record.last_byte);
      }
      out.Append(" hex=");
      AppendHex(out, record.bytes);
      if (!record.fault.empty()) AppendUtf8Field(out, "fault", record.fault);
      if (!ok && record.status != Status::Dropped) AppendCp949Field(out, "why", record.text);
      break;
    }
  }
  out.Append('\n');
}
