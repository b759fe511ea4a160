/*
 * Turns what the engine reads into the text that the outside readers print, so that tables can be
 * compared as strings. engineTable reads the whole table and passes each value to readerText with
 * its column's type, which picks the format.
 */
#include "testing/jet/engine_text.h"

#include <QDateTime>

namespace tellavo::testing {

QString readerText(const QVariant& v, jet::ColumnType type) {
    if (!v.isValid() || v.isNull()) {
        return QString();
    }
    switch (type) {
        case jet::ColumnType::Boolean:
            return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        // toString cuts off the milliseconds, so adding half a second first rounds: 10:00:00.499
        // stays at 00, 10:00:00.500 becomes 01.
        case jet::ColumnType::DateTime:
            // Both readers show whole seconds, rounded.
            return v.toDateTime().addMSecs(500).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case jet::ColumnType::Binary:
        case jet::ColumnType::Ole:
            return QString::fromLatin1(v.toByteArray().toHex().toUpper());
        case jet::ColumnType::Single:
        case jet::ColumnType::Double:
            return QString::number(v.toDouble(), 'g', 6);
        case jet::ColumnType::Currency:
            // Both readers show the four decimal places Currency keeps.
            return QString::number(v.toDouble(), 'f', 4);
        default: {
            const QString text = v.toString();
            // A null QString stands for NULL, so a text that is merely empty must not come out as
            // one.
            return text.isNull() ? QStringLiteral("") : text;
        }
    }
}

TableText engineTable(jet::Database& db, const QString& table) {
    const jet::RowSet rs = db.readAll(table);
    TableText out;
    for (const jet::ColumnInfo& c : rs.columns) {
        out.columns << c.name;
    }
    for (const auto& row : rs.rows) {
        QStringList values;
        for (size_t i = 0; i < row.size(); ++i) {
            values << readerText(row[i], rs.columns[i].type);
        }
        out.rows.push_back(values);
    }
    return out;
}

TableText engineTable(const QString& file, const QString& table) {
    // The opened database is a temporary that lives until the call returns, by which time the
    // values are copied into strings.
    return engineTable(*jet::Database::open(file), table);
}

}  // namespace tellavo::testing
