#include "platform/jet/jet_session.h"

namespace tellavo::platform::jetprovider {

std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>& properties) {
    const QString path =
        connectionProperty(properties, QStringLiteral("Data Source")).value_or(QString());
    throw DatasetError(
        QStringLiteral("Cannot open '%1': the Access database engine is not built yet").arg(path));
}

}  // namespace tellavo::platform::jetprovider
