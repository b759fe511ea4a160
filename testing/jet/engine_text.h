// Tables as our engine reads them, in the text forms of the outside readers
// (testing/outside_readers.h), so that the three can be compared.
#pragma once

#include "jet/database.h"
#include "testing/outside_readers.h"

#include <QString>
#include <QVariant>

namespace tellavo::testing {

// A value in the readers' text form: Yes/No as 1 or 0, a date to the second
// (rounded), binary and OLE as upper-case hex, Single and Double to six
// significant digits, Currency with its four decimal places, anything else as
// its text; NULL a null QString.
QString readerText(const QVariant& value, jet::ColumnType type);

// The table as our engine reads it, values in the readers' text forms.
TableText engineTable(jet::Database& db, const QString& table);
TableText engineTable(const QString& file, const QString& table);

}  // namespace tellavo::testing
