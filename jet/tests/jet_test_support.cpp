/*
 * Turns a table into rows of text cells from three sources, the engine, mdb-export and the npm
 * mdb-reader, so that tests can compare them as plain lists. All three write a null as "<NULL>",
 * and exportText gives the engine's values the form the outside programs print. The rest finds the
 * shared sample files and hashes a file to show whether it changed.
 */
#include "jet_test_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>

namespace tellavo::jet::test {

// An empty result means the file is absent, which callers use to skip.
QString sharedJet(const QString& name) {
    const QString p = QStringLiteral(TELLAVO_SHARED_JET "/") + name;
    return QFileInfo::exists(p) ? p : QString();
}

QStringList sharedJetFiles() {
    QDir d(QStringLiteral(TELLAVO_SHARED_JET));
    QStringList out;
    for (const QString& f : d.entryList({QStringLiteral("*.mdb")}, QDir::Files, QDir::Name))
        out << d.filePath(f);
    return out;
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Fields, rows and nulls are marked by strings that begin with a control character, so commas,
// quotes and line breaks inside a text do not split it. Header and quoting are off for the same
// reason.
std::vector<QStringList> mdbExport(const QString& file, const QString& table) {
    QProcess p;
    p.start(QStringLiteral("mdb-export"),
            {QStringLiteral("-H"), QStringLiteral("-Q"), QStringLiteral("-d"),
             QStringLiteral("\x01<|>"), QStringLiteral("-R"), QStringLiteral("\x01<#>"),
             QStringLiteral("-0"), QStringLiteral("\x01<N>"), QStringLiteral("-T"),
             QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-b"), QStringLiteral("hex"), file,
             table});
    // If the program is missing or fails without output, the result is simply no rows.
    p.waitForFinished(60000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    std::vector<QStringList> rows;
    // Skipping empty parts drops the piece after the last row's separator.
    for (const QString& r : out.split(QStringLiteral("\x01<#>"), Qt::SkipEmptyParts)) {
        QStringList cells = r.split(QStringLiteral("\x01<|>"));
        for (QString& c : cells)
            if (c == QStringLiteral("\x01<N>"))
                c = QStringLiteral("<NULL>");
        rows.push_back(cells);
    }
    return rows;
}

// Sets *available before anything else can return, so a caller can tell a package that is not
// installed from a table without rows. The pointer must not be null.
std::vector<QStringList> mdbReaderDump(const QString& file, const QString& table, bool* available) {
    const QString script = QStringLiteral(TELLAVO_SOURCE_DIR "/jet/tests/js/dump_table.mjs");
    const QString modules = QStringLiteral(TELLAVO_BINARY_DIR "/jet/tests/js/node_modules");
    *available = QFileInfo::exists(modules + QStringLiteral("/mdb-reader"));
    if (!*available)
        return {};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    p.setProcessEnvironment(env);
    p.start(QStringLiteral("node"), {script, modules, file, table});
    p.waitForFinished(60000);
    // Expects an array of arrays; output that does not parse gives no rows.
    const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    std::vector<QStringList> out;
    for (const auto& r : rows) {
        QStringList cells;
        // toString gives an empty string for a JSON number or boolean, so the script has to send
        // each cell as a string or null.
        for (const auto& c : r.toArray())
            cells << (c.isNull() ? QStringLiteral("<NULL>") : c.toString());
        out.push_back(cells);
    }
    return out;
}

QString exportText(const QVariant& v, ColumnType type) {
    if (!v.isValid())
        return QStringLiteral("<NULL>");
    switch (type) {
        case ColumnType::Boolean:
            return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case ColumnType::DateTime: {
            // Both readers show whole seconds, rounded.
            const QDateTime d = v.toDateTime().addMSecs(500);
            return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        case ColumnType::Binary:
        case ColumnType::Ole:
            return QString::fromLatin1(v.toByteArray().toHex().toUpper());
        case ColumnType::Single:
        case ColumnType::Double:
        case ColumnType::Currency:
            // Six significant digits, so 1234567 becomes "1.23457e+06" and differences beyond the
            // sixth digit are not seen.
            return QString::number(v.toDouble(), 'g', 6);
        default:
            return v.toString();
    }
}

std::vector<QStringList> engineRows(Database& db, const QString& table) {
    const RowSet rs = db.readAll(table);
    std::vector<QStringList> out;
    for (const auto& r : rs.rows) {
        QStringList cells;
        // Cells and columns are paired by position; the column's type picks the text form.
        for (size_t i = 0; i < r.size(); ++i)
            cells << exportText(r[i], rs.columns[i].type);
        out.push_back(cells);
    }
    return out;
}

}  // namespace tellavo::jet::test
