#include "platform/odbc/odbc_session.h"

namespace tellavo::platform::odbc {

QString odbcConnectionString(const std::vector<ConnectionProperty>&) {
    return {};
}

std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>&) {
    throw DatasetError(QStringLiteral("Connecting to the ODBC data source failed: not built yet"));
}

}  // namespace tellavo::platform::odbc
