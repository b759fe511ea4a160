// libFuzzer target for the Jet SQL parser: any text gives a statement or a
// JetError, never a crash.
#include "jet/jet_types.h"
#include "jet/sql.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)tellavo::jet::parseSql(
            QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const tellavo::jet::JetError&) {
    }
    return 0;
}
