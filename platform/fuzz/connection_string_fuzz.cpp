// libFuzzer target for the OLE DB connection-string parser: any text either
// parses or is refused with DatasetError; what parses, written back, parses to
// the same properties; the ODBC mapping of it never fails.
#include "platform/odbc/odbc_session.h"
#include "platform/provider.h"

#include <cstdint>
#include <cstdlib>

using namespace tellavo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<ConnectionProperty> properties;
    try {
        properties = parseConnectionString(text);
    } catch (const DatasetError&) {
        return 0;
    }
    const QString written = connectionStringOf(properties);
    std::vector<ConnectionProperty> again;
    try {
        again = parseConnectionString(written);
    } catch (const DatasetError&) {
        std::abort();  // what we write must parse
    }
    if (again.size() != properties.size())
        std::abort();
    for (size_t i = 0; i < again.size(); ++i) {
        if (again[i].name != properties[i].name || again[i].value != properties[i].value)
            std::abort();
    }
    (void)odbc::odbcConnectionString(properties);
    return 0;
}
