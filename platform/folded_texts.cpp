/*
 * Keeps texts in the order they come and finds them by case folding through a hash table, where
 * each slot leads to the last text of one folding and earlier_ leads back to the older ones. add()
 * makes room before it probes, because find() ends only at a match or an empty slot.
 */
#include "platform/folded_texts.h"

#include <algorithm>

namespace tellavo::platform {

QString FoldedTexts::foldedAt(int text) const {
    return texts_.value(size_t(text), 0).toString().toCaseFolded();
}

size_t FoldedTexts::find(const QString& folded, quint32 hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const quint64 slot = slots_[at];
        // The stored hash is compared first, so a text is unpacked and folded again only when all
        // 32 bits agree.
        if (slot == 0 ||
            (quint32(slot >> 32) == hash && foldedAt(int(quint32(slot)) - 1) == folded))
            return at;
    }
}

void growHashSlots(std::vector<quint64>& table) {
    std::vector<quint64> old = std::move(table);
    table.assign(std::max<size_t>(16, old.size() * 2), 0);
    const size_t mask = table.size() - 1;
    for (quint64 slot : old) {
        if (slot == 0)
            continue;
        size_t at = quint32(slot >> 32) & mask;
        while (table[at] != 0)
            at = (at + 1) & mask;
        table[at] = slot;
    }
}

void FoldedTexts::grow() {
    growHashSlots(slots_);
}

void FoldedTexts::add(const QString& text) {
    const QString folded = text.toCaseFolded();
    const quint32 hash = quint32(qHash(folded));
    // At most three quarters full: 16 slots still take the 12th folding (48 > 48 is false), the
    // 13th doubles them to 32. With no slots yet, the first text makes 16.
    if ((keys_ + 1) * 4 > slots_.size() * 3)
        grow();
    const size_t at = find(folded, hash);
    const int index = int(texts_.size());
    texts_.append({QVariant(text)});
    earlier_.push_back(slots_[at] == 0 ? -1 : int(quint32(slots_[at])) - 1);
    if (slots_[at] == 0)
        ++keys_;
    slots_[at] = (quint64(hash) << 32) | quint64(index + 1);
}

bool FoldedTexts::contains(const QString& folded) const {
    return !slots_.empty() && slots_[find(folded, quint32(qHash(folded)))] != 0;
}

QStringList FoldedTexts::matching(const QString& folded) const {
    QStringList out;
    if (slots_.empty())
        return out;
    const quint64 slot = slots_[find(folded, quint32(qHash(folded)))];
    // The chain runs from newest to oldest, so prepending restores the order of adding.
    for (int text = int(quint32(slot)) - 1; slot != 0 && text >= 0; text = earlier_[size_t(text)])
        out.prepend(texts_.value(size_t(text), 0).toString());
    return out;
}

}  // namespace tellavo::platform
