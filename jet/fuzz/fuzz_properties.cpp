// libFuzzer target for a table's property block and the expressions its
// properties hold: any bytes give a block or a JetError, any text an
// expression or a JetError, and evaluating a parsed expression gives a value
// or a JetError, never a crash.
#include "jet/expression.h"
#include "jet/jet_types.h"
#include "jet/properties.h"

#include <QDateTime>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tellavo::jet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const PropertyBlock b = parsePropertyBlock(bytes, QStringLiteral("fuzz"));
        (void)buildPropertyBlock(b, QStringLiteral("fuzz"));
    } catch (const JetError&) {
    }
    Expression::Options o;
    o.columnRule = size > 0 && (data[0] & 1);
    o.resolve = [](const QString& n) { return n.size() <= 3 ? int(n.size()) - 1 : -1; };
    const std::vector<QVariant> row = {QVariant(), QVariant(42), QStringLiteral("text"),
                                       QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)};
    try {
        const Expression e = Expression::parse(QString::fromUtf8(bytes), o);
        for (const QVariant& self : row) {
            try {
                (void)Expression::holds(e.evaluate(row, self));
            } catch (const JetError&) {
            }
        }
        (void)e.isConstantOrClock();
    } catch (const JetError&) {
    }
    return 0;
}
