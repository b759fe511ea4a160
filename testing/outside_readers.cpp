/*
 * Reads tables by running two outside programs, mdb-export and a node script around mdb-reader,
 * and brings their output into one form, TableText. Both go through run, which turns a failed
 * start, a timeout or a bad exit status into an exception naming the reader, table and file. In
 * the result NULL is a null QString and an empty text is not null. QString compares the two as
 * equal, so callers that must tell them apart use nullsMarked or rowsByColumn first.
 */
#include "testing/outside_readers.h"

#include "testing/host_program.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace tellavo::testing {

namespace {

// Separators no value holds, so that no value needs quoting.
const QString kField = QStringLiteral("\x01<|>");
const QString kRow = QStringLiteral("\x01<#>");
const QString kNull = QStringLiteral("\x01<N>");

const QString kReaderModules = QStringLiteral(TELLAVO_BINARY_DIR "/testing/js/node_modules");

[[noreturn]] void fail(const QString& reader, const QString& file, const QString& table,
                       const QString& why) {
    // One arg call with all four texts fills the places in a single pass, so a % sign in a file
    // name or message is not taken for a place.
    throw std::runtime_error(QStringLiteral("%1 cannot read table %2 of %3: %4")
                                 .arg(reader, table, file, why)
                                 .toStdString());
}

// Runs a reader to its end; its standard output, or a failure naming it.
QByteArray run(const QString& reader, const QString& program, const QStringList& arguments,
               const QString& file, const QString& table) {
    const HostRun r = runHostProgram(program, arguments, 120000);
    // The order matters: a program that never started has no end to judge, and an exit status
    // means something only once it has ended.
    if (!r.startError.isEmpty()) {
        fail(reader, file, table,
             QStringLiteral("%1 cannot be started (%2)").arg(program, r.startError));
    }
    if (!r.finished) {
        fail(reader, file, table, QStringLiteral("it did not end within two minutes"));
    }
    if (r.exitCode != 0) {
        fail(reader, file, table,
             QStringLiteral("exit status %1: %2")
                 .arg(r.exitCode)
                 .arg(QString::fromLocal8Bit(r.err).trimmed()));
    }
    return r.out;
}

}  // namespace

std::vector<QStringList> nullsMarked(std::vector<QStringList> rows, const QString& marker) {
    for (QStringList& row : rows) {
        for (QString& value : row) {
            if (value.isNull()) {
                value = marker;
            }
        }
    }
    return rows;
}

std::vector<QMap<QString, QString>> rowsByColumn(const TableText& table, const QString& nullText) {
    std::vector<QMap<QString, QString>> out;
    for (const QStringList& row : table.rows) {
        QMap<QString, QString> m;
        // Stops at the shorter of header and row, so a short row leaves its last columns out of
        // the map. Of two columns with one name, the later value stays.
        for (qsizetype c = 0; c < table.columns.size() && c < row.size(); ++c) {
            m.insert(table.columns[c], row[c].isNull() ? nullText : row[c]);
        }
        out.push_back(m);
    }
    return out;
}

TableText mdbExport(const QString& file, const QString& table) {
    // -Q turns quoting off, which works only because the separators occur in no value. The date
    // format has to stay the same as the one in readerText, or equal dates would compare as
    // different.
    const QByteArray out =
        run(QStringLiteral("mdb-export"), QStringLiteral("mdb-export"),
            {QStringLiteral("-Q"), QStringLiteral("-d"), kField, QStringLiteral("-R"), kRow,
             QStringLiteral("-0"), kNull, QStringLiteral("-T"), QStringLiteral("%Y-%m-%d %H:%M:%S"),
             QStringLiteral("-b"), QStringLiteral("hex"), hostPath(file), table},
            file, table);
    // A header and one row, each ended by kRow, split into three records, the last of them empty.
    const QStringList records = QString::fromUtf8(out).split(kRow);
    TableText t;
    for (qsizetype r = 0; r < records.size(); ++r) {
        // The output ends with a row separator; a table of one column may
        // hold rows whose one value is empty, which are kept.
        if (r == records.size() - 1 && records[r].isEmpty()) {
            break;
        }
        QStringList values = records[r].split(kField);
        if (r == 0) {
            t.columns = values;
            continue;
        }
        for (QString& v : values) {
            // The marker becomes a null QString, and any other null that split yields becomes an
            // empty text, so that only real NULLs are null.
            if (v == kNull) {
                v = QString();
            } else if (v.isNull()) {
                v = QStringLiteral("");
            }
        }
        t.rows.push_back(values);
    }
    return t;
}

bool mdbReaderAvailable(QString* why) {
    QString reason;
    // If the note can be opened, its text is the reason and the module folder is not looked at.
    QFile note(QStringLiteral(TELLAVO_BINARY_DIR "/testing/js/unavailable.txt"));
    if (note.open(QIODevice::ReadOnly)) {
        reason = QString::fromUtf8(note.readAll()).trimmed();
    } else if (!QFileInfo::exists(kReaderModules + QStringLiteral("/mdb-reader"))) {
        reason = QStringLiteral("it is not installed in %1").arg(kReaderModules);
    }
    // A caller that wants just the yes or no may pass null.
    if (why) {
        *why = reason;
    }
    return reason.isEmpty();
}

TableText mdbReader(const QString& file, const QString& table) {
    QString why;
    // Asked before node is started, so that the failure gives the known reason and not node's own
    // error output.
    if (!mdbReaderAvailable(&why)) {
        fail(QStringLiteral("mdb-reader"), file, table, why);
    }
    const QByteArray out = run(QStringLiteral("mdb-reader"), QStringLiteral("node"),
                               {QStringLiteral(TELLAVO_SOURCE_DIR "/testing/js/dump_table.mjs"),
                                kReaderModules, hostPath(file), table},
                               file, table);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    // Output that parses but is not an object, such as a bare array, is refused too, since columns
    // and rows are looked up by name.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(QStringLiteral("mdb-reader"), file, table,
             QStringLiteral("its output is not the expected JSON (%1)").arg(error.errorString()));
    }
    TableText t;
    for (const auto& c : doc.object().value(QStringLiteral("columns")).toArray()) {
        t.columns << c.toString();
    }
    for (const auto& r : doc.object().value(QStringLiteral("rows")).toArray()) {
        QStringList values;
        for (const auto& v : r.toArray()) {
            // toString gives a null QString for a JSON number or boolean, so the script must write
            // each value other than NULL as a string, or it would be read as NULL here.
            values << (v.isNull() ? QString() : v.toString());
        }
        t.rows.push_back(values);
    }
    return t;
}

}  // namespace tellavo::testing
