// Types shared across the Jet 4 engine: the error kind, column types, row
// pointers. Values cross the engine's boundary as QVariant: NULL is an invalid
// (null) QVariant; Yes/No is bool; Byte, Integer and Long Integer are int;
// Single and Double are double; Currency is double; Date/Time is QDateTime
// (marked UTC, holding the stored wall-clock date and time unchanged);
// Text and Memo are QString; Binary and OLE are QByteArray; GUID is QString.
#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>

namespace tellavo::jet {

// Every engine failure. The text names the file and, where they apply, the
// table, the column or index, the page, and the reason.
class JetError : public std::runtime_error {
  public:
    explicit JetError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

constexpr int kPageSize = 4096;

enum class ColumnType : quint8 {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    LongInteger = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
};

// Where a row lives: data page and row number on it.
struct RowPointer {
    quint32 page = 0;
    quint8 row = 0;
    friend bool operator==(const RowPointer&, const RowPointer&) = default;
    friend auto operator<=>(const RowPointer&, const RowPointer&) = default;
};

}  // namespace tellavo::jet
