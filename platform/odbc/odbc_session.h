// The ODBC provider: sessions on the unixODBC driver manager through its C API
// (wide functions, UTF-16 text), and the mapping of OLE DB connection
// properties to an ODBC connection string.
//
// Thread: the program's one thread. Failures are DatabaseError with every
// diagnostic record; no failure text holds the password.
#pragma once

#include "platform/provider.h"

#include <memory>
#include <vector>

namespace tellavo::platform::odbc {

// "Data Source" -> DSN, "User ID" -> UID, "Password" -> PWD, in that order;
// other properties are dropped. A value holding ';', '{' or '}' is written in
// braces with each '}' doubled.
QString odbcConnectionString(const std::vector<ConnectionProperty>& properties);

// Connects without ever prompting; raises DatabaseError when the connection fails.
std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>& properties);

}  // namespace tellavo::platform::odbc
