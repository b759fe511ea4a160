// Texts found by their simple case folding, each kept once, packed (one
// byte a character where they allow it); no folded copy is held: a text is
// folded again when it is compared. For the names of a folder and the card
// numbers on cards, of which there may be many.
#pragma once

#include "jet/packed_rows.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tellavo::platform {

// An open-addressed table of slots `hash << 32 | value` (0: empty), its size a
// power of two: doubles it (16 at least), every slot placed again by its hash.
void growHashSlots(std::vector<quint64>& table);

class FoldedTexts {
  public:
    void add(const QString& text);
    // Whether a text folds to `folded` (itself case-folded).
    bool contains(const QString& folded) const;
    // The texts that fold to `folded`, in the order they were added.
    QStringList matching(const QString& folded) const;
    // The distinct foldings held.
    qsizetype size() const { return qsizetype(keys_); }

  private:
    QString foldedAt(int text) const;
    // The slot of `folded`'s first text, or the empty one where it would go.
    size_t find(const QString& folded, quint32 hash) const;
    void grow();

    jet::PackedRows texts_{1};
    std::vector<quint64> slots_;   // hash << 32 | the folding's last text + 1; 0: empty
    std::vector<qint32> earlier_;  // by text: the one added before it with its folding, -1
    size_t keys_ = 0;
};

}  // namespace tellavo::platform
