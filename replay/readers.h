#pragma once
// The two readers behind OpenSource, over a file already open: a disk file, or memory for the
// fuzz targets (fmemopen). name: how messages name the file. Each takes the FILE and closes it.
//
// Memory: a capture reader holds libpcap's buffer of one packet, per conversation its state and
// the out-of-order segments it waits to put in order (TcpStream's limits: at most 1 MiB a
// direction), the conversations that ended in the last two minutes of capture time (so their
// last ACKs open nothing new), and the events of one packet. A log reader holds one line (at
// most kMaxLogLine) and the conversations open. Neither ever buffers the file.
#include <cstdio>
#include <string>
#include <string_view>

#include "replay/replay_source.h"

namespace replay {

enum class FileKind { Capture, Log, Neither };
// What a file's first bytes (up to its first line feed, or 64 bytes) say it is: a pcap or pcapng
// magic number, or the start of a traffic log line.
FileKind KindOf(std::string_view first_bytes);
// Whether text begins as a traffic log line does: its time and its link.
bool StartsLikeLogLine(std::string_view text);

// Sniffs the file's first bytes, then reads it as what they say.
Opened OpenStream(std::FILE* file, const std::string& name, const SourceOptions& options);

Opened OpenCapture(std::FILE* file, const std::string& name, const SourceOptions& options);
inline constexpr std::size_t kMaxLogLine = 64u << 20;
Opened OpenLog(std::FILE* file, const std::string& name);

}  // namespace replay
