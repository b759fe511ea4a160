// The card database parts of the test support: a Patron.mdb made by our
// engine, and Details read back by the engine and by mdb-export.
#include "jet/database.h"
#include "transfer/tests/transfer_test_support.h"

#include <QDir>
#include <QProcess>

#include <stdexcept>

namespace tellavo::transfer::testing {

// Builds a card database with one Details table, and reads that table back in two independent
// ways. Both readers return the same shape, one map of column name to text per row: one goes
// through the jet engine, the other runs the external mdb-export tool and splits its CSV output
// with ParseCsv. Leaving out PhotoConsent drops the column from the table and the value from each
// row, so the two stay in step.
QString MakeCardDatabase(const QString& folder, const std::vector<CardRow>& rows,
                         bool withoutPhotoConsent) {
    const QString path = QDir(folder).filePath(QStringLiteral("Patron.mdb"));
    auto db = jet::Database::create(path);
    jet::TableDef details;
    details.name = QStringLiteral("Details");
    details.columns.push_back({QStringLiteral("ID"), jet::ColumnType::LongInteger, 0, true});
    for (int i = 1; i <= 10; ++i) {
        details.columns.push_back({QStringLiteral("field%1").arg(i), jet::ColumnType::Text, 255});
    }
    if (!withoutPhotoConsent) {
        details.columns.push_back({QStringLiteral("PhotoConsent"), jet::ColumnType::Boolean});
    }
    details.columns.push_back({QStringLiteral("ParentConsent"), jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("queued"), jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("Dateordered"), jet::ColumnType::Text, 50});
    details.indexes.push_back(
        {QStringLiteral("PrimaryKey"), {{QStringLiteral("ID"), true}}, true, true});
    details.indexes.push_back({QStringLiteral("field1"), {{QStringLiteral("field1"), true}}});
    db->createTable(details);
    // Each row is taken by copy, because the erase below changes it and the caller's rows are
    // const.
    for (CardRow row : rows) {
        if (withoutPhotoConsent) {
            std::erase_if(row,
                          [](const auto& v) { return v.first == QLatin1String("PhotoConsent"); });
        }
        db->insertRow(QStringLiteral("Details"), row);
    }
    return path;
}

CardTable ReadCardsWithEngine(const QString& mdbPath) {
    auto db = jet::Database::open(mdbPath);
    const jet::RowSet all = db->readAll(QStringLiteral("Details"));
    CardTable table;
    for (const auto& row : all.rows) {
        QMap<QString, QString> m;
        for (size_t c = 0; c < all.columns.size(); ++c) {
            const QVariant& v = row[c];
            QString text;
            if (v.isValid() && !v.isNull()) {
                // QVariant would turn a bool into "true" or "false", so it is written as 1 or 0
                // here.
                text = v.typeId() == QMetaType::Bool
                           ? (v.toBool() ? QStringLiteral("1") : QStringLiteral("0"))
                           : v.toString();
            } else if (all.columns[c].type == jet::ColumnType::Boolean) {
                // A Boolean without a value reads as 0; in other columns a null becomes an empty
                // text and can't be told from one.
                text = QStringLiteral("0");
            }
            m.insert(all.columns[c].name, text);
        }
        table.push_back(m);
    }
    return table;
}

namespace {
// RFC 4180 records as mdb-export writes them (quotes doubled inside).
std::vector<QStringList> ParseCsv(const QString& text) {
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    // Skips the second quote of the pair, which would otherwise be taken as the
                    // closing one.
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            // Set at the quote itself, so that a last record holding just "" is still kept.
            any = true;
        } else if (c == u',') {
            record << field;
            field.clear();
            any = true;
        } else if (c == u'\n') {
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            any = false;
        } else if (c != u'\r') {
            // A carriage return outside quotes is dropped, so CRLF ends a record as LF does;
            // inside quotes it stays in the field.
            field += c;
            any = true;
        }
    }
    // Keeps a last record that has no line end; after a final line end the flag is false and no
    // empty record is added.
    if (any) {
        record << field;
        records.push_back(record);
    }
    return records;
}
}  // namespace

CardTable ReadCardsWithMdbExport(const QString& mdbPath) {
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {mdbPath, QStringLiteral("Details")});
    // The wait also returns false when the tool could not be started, so a missing mdb-export
    // throws too, as does a run of over 30 seconds.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error("mdb-export failed on " + mdbPath.toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    }
    const auto records = ParseCsv(QString::fromUtf8(p.readAllStandardOutput()));
    CardTable table;
    if (records.empty()) {
        return table;
    }
    const QStringList& header = records.front();
    // Record 0 is the header, so data starts at 1.
    for (size_t r = 1; r < records.size(); ++r) {
        QMap<QString, QString> m;
        // A record shorter than the header leaves its last columns out of the map, and fields
        // beyond the header are ignored.
        for (qsizetype c = 0; c < header.size() && c < records[r].size(); ++c) {
            m.insert(header[c], records[r][c]);
        }
        table.push_back(m);
    }
    return table;
}

}  // namespace tellavo::transfer::testing
