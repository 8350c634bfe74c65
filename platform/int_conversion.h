#pragma once
// Field text to integer, the way every field of the window is read.
#include <cstdint>
#include <string_view>

#include "platform/exception.h"

// Leading blanks are skipped; then either an optional '+' or '-' with decimal digits that fit
// a signed 32-bit integer, or a hexadecimal number introduced by "$", "x", "X", "0x" or "0X"
// that fits in 32 bits (taken as signed). Nothing may follow. Anything else, the empty text
// included, throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
