#pragma once
// Reading traffic log lines back the way their format is documented (conversation/
// traffic_log.h), written apart from the code that writes them: the escapes undone, a line
// split into its fields.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline int UpperHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lowercase is not what the log writes
}

// Two uppercase hex digits a byte, no separator.
inline std::optional<std::string> FromHexDigits(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = UpperHexDigitValue(hex[i]);
    const int low = UpperHexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

inline void PutUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Undoes \" \\ \t \n \r \xHH \uXXXX. Empty on a bare quote, a line break or an escape the
// format does not have.
inline std::optional<std::string> Unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
        bytes.push_back('"');
        break;
      case '\\':
        bytes.push_back('\\');
        break;
      case 't':
        bytes.push_back('\t');
        break;
      case 'n':
        bytes.push_back('\n');
        break;
      case 'r':
        bytes.push_back('\r');
        break;
      case 'x': {
        const auto byte = FromHexDigits(text.substr(i + 1, 2));
        if (!byte || byte->size() != 1) return std::nullopt;
        bytes += *byte;
        i += 2;
        break;
      }
      case 'u': {
        const auto pair = FromHexDigits(text.substr(i + 1, 4));
        if (!pair || pair->size() != 2) return std::nullopt;
        PutUtf8(bytes, static_cast<unsigned char>((*pair)[0]) * 256u +
                           static_cast<unsigned char>((*pair)[1]));
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return bytes;
}

struct LogLine {
  std::string time;
  std::string link;
  std::string address;  // unescaped
  std::string port;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;  // key=value outside the quotes
  std::string frames;                                       // unescaped; empty if none
  bool has_frames = false;
  std::string fault;  // unescaped; empty if none
  bool has_fault = false;
  std::string quoted_key;  // text or why, which ends the line; empty if none
  std::string quoted;      // unescaped
};

// Splits one line (without its line feed) as the format describes it; empty when the line
// does not follow it.
inline std::optional<LogLine> ParseLogLine(std::string_view line) {
  LogLine parsed;
  std::string_view head = line;
  // The quoted fields: frames="...", fault="...", then text="..." or why="...", which ends the
  // line.
  const std::size_t quote = line.find('"');
  if (quote != std::string_view::npos) {
    head = line.substr(0, quote);
    const std::size_t blank = head.rfind(' ');
    if (blank == std::string_view::npos || head.back() != '=') return std::nullopt;
    std::string key(head.substr(blank + 1, head.size() - blank - 2));
    head = head.substr(0, blank);
    std::size_t at = quote + 1;
    while (true) {
      std::size_t end = at;  // the closing quote: one not escaped
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) return std::nullopt;
      const auto value = Unescape(line.substr(at, end - at));
      if (!value) return std::nullopt;
      if (key == "frames" && !parsed.has_frames && !parsed.has_fault && parsed.quoted_key.empty()) {
        parsed.frames = *value;
        parsed.has_frames = true;
      } else if (key == "fault" && !parsed.has_fault && parsed.quoted_key.empty()) {
        parsed.fault = *value;
        parsed.has_fault = true;
      } else if ((key == "text" || key == "why") && parsed.quoted_key.empty()) {
        parsed.quoted_key = key;
        parsed.quoted = *value;
      } else {
        return std::nullopt;
      }
      if (end + 1 == line.size()) break;
      // Another quoted field: a blank, key=", value.
      const std::size_t open = line.find("=\"", end + 1);
      if (line[end + 1] != ' ' || open == std::string_view::npos) return std::nullopt;
      key = std::string(line.substr(end + 2, open - end - 2));
      if (key.find_first_of(" \"") != std::string::npos) return std::nullopt;
      at = open + 2;
    }
    if (parsed.quoted_key.empty() && !parsed.has_frames && !parsed.has_fault) return std::nullopt;
  }
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = head.find(' ', start);
    tokens.emplace_back(head.substr(start, blank - start));
    if (tokens.back().empty()) return std::nullopt;  // two blanks, or one at an end
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  if (tokens.size() < 4) return std::nullopt;
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  if (!std::regex_match(tokens[0], kTime)) return std::nullopt;
  parsed.time = tokens[0];
  parsed.link = tokens[1];
  if (parsed.link != "client" && parsed.link != "server") return std::nullopt;
  const std::size_t colon = tokens[2].rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto address = Unescape(tokens[2].substr(0, colon));
  if (!address) return std::nullopt;
  parsed.address = *address;
  parsed.port = tokens[2].substr(colon + 1);
  parsed.event = tokens[3];
  for (std::size_t i = 4; i < tokens.size(); ++i) {
    const std::size_t equals = tokens[i].find('=');
    if (equals == std::string::npos) return std::nullopt;
    parsed.fields.emplace_back(tokens[i].substr(0, equals), tokens[i].substr(equals + 1));
  }
  return parsed;
}

// The value of a field outside the quotes, or empty when it is not there.
inline std::optional<std::string> FieldOf(const LogLine& line, std::string_view key) {
  for (const auto& [k, v] : line.fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Every line of a log file read back; a line that does not parse fails the test that reads it.
inline std::vector<LogLine> ReadLogFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.is_open()) << path;
  std::vector<LogLine> lines;
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty()) continue;
    const std::optional<LogLine> line = ParseLogLine(text);
    EXPECT_TRUE(line.has_value()) << text;
    if (line) lines.push_back(*line);
  }
  return lines;
}
