#pragma once
// Code page 949 text: what the fields hold and send, and how received bytes are shown.
// Built on the system's own code page 949 (glibc's iconv; on Windows MultiByteToWideChar and
// WideCharToMultiByte), the same text on both: decoding looks pairs up in a table filled from
// the system once.
#include <QString>
#include <string>
#include <string_view>

#include "platform/ansi_string.h"
#include "platform/byte_text.h"  // IsAsciiText

// Decodes code page 949 bytes. A byte sequence that is not valid code page 949 becomes one
// U+FFFD replacement character per offending byte; nothing is dropped and nothing throws.
std::string Cp949ToUtf8(std::string_view bytes);

// The same decoding straight into UTF-16: writes at most bytes.size() units to out (every
// byte gives at most one) and returns how many it wrote.
std::size_t Cp949ToUtf16(std::string_view bytes, char16_t* out);

// Encodes UTF-8 text as code page 949. A character that code page 949 cannot hold becomes '?'.
// Invalid UTF-8 input bytes also become '?'.
AnsiString Utf8ToCp949(std::string_view utf8);

// The same conversions to and from Qt's text.
QString AnsiToQString(std::string_view bytes);
AnsiString QStringToAnsi(const QString& text);

// Shorthand for the program's own literals, written in UTF-8 in the source: FromUtf8("가") is
// the two bytes B0 A1.
inline AnsiString FromUtf8(std::string_view utf8) {
  return Utf8ToCp949(utf8);
}
