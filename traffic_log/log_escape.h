#pragma once
// The escaping that keeps any bytes from breaking a log line or passing for another field.
#include <string_view>

#include "traffic_log/log_buffer.h"

// How a value is escaped:
//   Quoted - for a value between double quotes: printable ASCII and well-formed UTF-8 stay as
//            they are; \" and \\ for the quote and the backslash; \t \n \r; \xHH (two
//            uppercase digits) for every other control byte, DEL and every byte that is not
//            part of well-formed UTF-8; \uXXXX for the characters that end a line or reorder
//            what is shown for some readers (C1 controls U+0080-U+009F, U+2028, U+2029, and
//            the bidirectional controls U+061C, U+200E, U+200F, U+202A-U+202E,
//            U+2066-U+2069). The result never holds a line break, a control character or a
//            bare quote, and reading the escapes back gives exactly the original bytes.
//   Bare   - for a value without quotes (an address): only ! to ~ other than " and \ stay;
//            every other byte, the blank included, is \xHH.
enum class Escaping { Quoted, Bare };
void AppendEscaped(LogBuffer& out, std::string_view bytes, Escaping escaping);
