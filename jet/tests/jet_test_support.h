// Helpers for the engine's tests: the shared Access-made files, temporary
// copies, and the two outside readers (mdb-export and the npm mdb-reader).
#pragma once

#include "jet/database.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>
#include <vector>

// Readable parameter names in test output.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

namespace tellavo::jet::test {

// The path of a file in the shared sample folder, or empty when absent.
QString sharedJet(const QString& name);
QStringList sharedJetFiles();  // every .mdb there

// SHA-256 of a file's bytes.
QByteArray fileHash(const QString& path);

// A table as mdb-export gives it: rows of column texts; NULL as "<NULL>".
std::vector<QStringList> mdbExport(const QString& file, const QString& table);
// The same table as the npm mdb-reader gives it (empty optional-like flag
// `available` false when node or the package is missing).
std::vector<QStringList> mdbReaderDump(const QString& file, const QString& table, bool* available);

// A value in the text form both readers use (see the .cpp).
QString exportText(const QVariant& v, ColumnType type);
std::vector<QStringList> engineRows(Database& db, const QString& table);

}  // namespace tellavo::jet::test
