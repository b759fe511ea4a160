// Two readers of Access files that are not ours, for cross-checking what the
// engine reads and writes: mdb-export (mdbtools) and the npm mdb-reader.
//
// Both give the same text forms: Yes/No as 1 and 0, dates as
// yyyy-MM-dd HH:mm:ss, binary and OLE values as upper-case hex (mdb-reader;
// mdb-export's hex may be lower case), other values as the reader prints them.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace tellavo::testing {

// A table as a reader gives it: its column names, then each row's values as
// texts in column order; a NULL is a null QString.
struct TableText {
    QStringList columns;
    std::vector<QStringList> rows;
};

// The rows with every NULL written as marker, for comparisons that must tell
// NULL from an empty text (QString compares a null one equal to an empty one).
std::vector<QStringList> nullsMarked(std::vector<QStringList> rows,
                                     const QString& marker = QStringLiteral("<NULL>"));

// Each row as column name -> text, a NULL given as nullText.
std::vector<QMap<QString, QString>> rowsByColumn(const TableText& table,
                                                 const QString& nullText = QString());

// The table as mdb-export reads it. mdb-export shows a zero-length text as
// NULL. Raises std::runtime_error naming the file, the table and
// mdb-export's message when it cannot be run or fails.
TableText mdbExport(const QString& file, const QString& table);

// Whether the npm mdb-reader was installed with the build; when it was not,
// *why (if given) says what happened, for the test to show.
bool mdbReaderAvailable(QString* why = nullptr);
// The table as the npm mdb-reader reads it. Raises std::runtime_error when
// the reader is not installed or fails.
TableText mdbReader(const QString& file, const QString& table);

}  // namespace tellavo::testing
