// libFuzzer target for text keys: the input's first half is read as UTF-16
// text, its second half as a stored key. Encoding the text ends with a key or
// a JetError; the audit must find every key the encoder writes sound (the two
// are written apart), and must read any bytes as a key without a crash.
#include "jet/index/index.h"
#include "jet/index/index_key.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tellavo::jet;
    const size_t half = size / 2 & ~size_t(1);
    QString text;
    for (size_t i = 0; i + 1 < half; i += 2)
        text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    const QByteArray stored(reinterpret_cast<const char*>(data + half), qsizetype(size - half));
    for (const bool ascending : {true, false}) {
        RealIndexSchema desc;
        desc.columns = {{1, ColumnType::Text, ascending}, {2, ColumnType::LongInteger, true}};
        try {
            const QByteArray key = encodeIndexKey(desc, {text, 5});
            if (!auditIndexKey(desc, {text, 5}, key).isEmpty() || indexKeyIsNull(desc, key))
                std::abort();
        } catch (const JetError&) {
        }
        (void)auditIndexKey(desc, {text, 5}, stored);
        (void)auditIndexKey(desc, {QVariant(), QVariant()}, stored);
        (void)indexKeyIsNull(desc, stored);
    }
    return 0;
}
