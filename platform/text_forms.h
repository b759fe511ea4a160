// The text and boolean forms of column values, shared by the dataset layer and
// its tests. Dates use the system's short date form (system_date.h: on Linux
// the process's LC_TIME D_FMT, as setlocale left it, with a four-digit year;
// on Windows the user's short date), or the installation's picture when one
// is set; times use the system locale's long time form.
//
// Thread: any. The installation's picture is process-wide state, set once at
// start and read under a lock.
#pragma once

#include "platform/dataset.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace tellavo::platform {

bool isNullValue(const QVariant& value);

// The kind a value of this type belongs to (for values given by a caller).
FieldKind kindOfValue(const QVariant& value);

// NULL "", numbers in decimal, booleans "True"/"False", dates in the short
// date form, then a blank and the long time form unless the time is midnight.
QString textForm(const QVariant& value, FieldKind kind);

// A boolean column its value (NULL false); a text column true exactly when
// its first character is T, t, Y or y; nullopt for any other kind.
std::optional<bool> booleanForm(const QVariant& value, FieldKind kind);

// The value a text sets in a column of that kind; empty text sets NULL in a
// column that is not text. nullopt when the text does not fit the kind, with
// the kind's name ("boolean", "integer", ...) in *kindName.
std::optional<QVariant> valueFromText(const QString& text, FieldKind kind, QString* kindName);

// The formats used for dates (Qt date format strings), for tests and for
// reading dates back.
QString shortDateFormat();
QString longTimeFormat();

// A strftime date format (as D_FMT gives it) as a Qt date format: %d dd, %-d
// and %e d, %m MM, %-m M, %y and %Y yyyy, %b MMM, %B MMMM, %a ddd, %A dddd,
// %D and %F expanded; flags, widths and the E and O modifiers are dropped;
// other text is literal.
QString shortDatePictureFromStrftime(const QByteArray& format);
// A picture of Windows date letters (d dd M MM yyyy and separators) as a Qt
// date format: runs of d, M and y are fields, everything else is literal.
QString qtFormatFromPicture(const QString& picture);
// The short date form of the installation, in Windows picture letters, used
// in place of LC_TIME's; the empty text goes back to LC_TIME's.
void setShortDatePicture(const QString& picture);

}  // namespace tellavo::platform
