// Internal to the index code: facts about entry keys that the tree needs.
#pragma once

#include "jet/page_store.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace tellavo::jet {

// The longest key an entry may have, so that any two entries fit one page.
constexpr int kMaxIndexKeyBytes = 1800;

// Whether every column of `key` is NULL (such entries may repeat on a unique
// index). Yes/No columns are never NULL.
bool indexKeyIsNull(const RealIndexSchema& desc, const QByteArray& key);

// The part of a text value that is keyed: its first 255 characters, less
// their trailing blanks (U+0020).
QStringView keyedText(const QString& value);

// Appends the key form of a text under the General sort order (without the
// column's flag byte). JetError, naming the index column by its number, the
// character and its position, for a character whose codes are not known.
void appendTextKey(QByteArray& out, const QString& value, bool ascending, int columnNumber);

}  // namespace tellavo::jet
