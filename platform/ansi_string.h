#pragma once
// The console's 8-bit text: bytes in code page 949 (Korean), as fields hold them and as
// they go on the wire. Conversions to and from Unicode live in cp949.h.
#include <string>

using AnsiString = std::string;
