// Rows of values, each kept as one packed block: a
// tag byte a value, then its bytes (texts in one byte a character where every
// character fits, else UTF-16; numbers in as few bytes as they need). A value
// is decoded when it is asked for, to the QVariant that was put in: the same
// type, the same value, NULL as NULL (an invalid QVariant, or a null one of
// its type, stay apart).
//
// Rows are only ever added: a block never moves once written, so rows are
// reached through one pointer each. Blocks sit in large chunks; the copy
// costs little more than its values' bytes.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace tellavo::jet {

class PackedRows {
  public:
    explicit PackedRows(size_t columns = 0) : columns_(columns) {}
    PackedRows(PackedRows&&) noexcept = default;
    PackedRows& operator=(PackedRows&&) noexcept = default;

    // The number of values a row holds; set before the first row is added.
    size_t columnCount() const { return columns_; }
    void setColumnCount(size_t columns);

    size_t size() const { return rows_.size(); }
    void reserve(size_t rows) { rows_.reserve(rows); }
    bool empty() const { return rows_.empty(); }

    // Adds a row: values past the column count are dropped, missing ones
    // are NULL.
    void append(const std::vector<QVariant>& values);

    // The value of a row's column (both in range).
    QVariant value(size_t row, size_t column) const;
    std::vector<QVariant> row(size_t row) const;

    // Bytes held for the rows (their blocks and the pointers to them).
    size_t heldBytes() const;

  private:
    char* room(size_t bytes);

    size_t columns_ = 0;
    std::vector<const char*> rows_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t chunkUsed_ = 0;
    size_t chunkSize_ = 0;   // of the last chunk
    size_t chunkBytes_ = 0;  // all chunks
};

}  // namespace tellavo::jet
