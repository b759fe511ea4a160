// The text and boolean forms of column values, shared by the dataset layer and
// its tests. Dates use the system locale's short date form with a four-digit
// year and its long time form.
//
// Thread: any; no state.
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

// The formats used for dates, for tests and for reading dates back.
QString shortDateFormat();
QString longTimeFormat();

}  // namespace tellavo::platform
