// UTF-8 <-> UTF-16 for the driver's wide entry points. unixODBC's SQLWCHAR is
// a 16-bit UTF-16 code unit. Malformed UTF-8 becomes U+FFFD; lone surrogates
// become U+FFFD on the way back.
#pragma once

#include <sql.h>

#include <string>

namespace tellavo::sample {

std::u16string utf8ToUtf16(const std::string& s);
std::string utf16ToUtf8(const std::u16string& s);

// Text of an ODBC input argument: length SQL_NTS means terminated.
std::string narrowArg(const SQLCHAR* s, SQLINTEGER length);
std::string wideArg(const SQLWCHAR* s, SQLINTEGER length);

}  // namespace tellavo::sample
