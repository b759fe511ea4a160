// Reading a whole index: its entries in order, and the check of every page
// against the rules the writer keeps.
#include "jet/index/index.h"
#include "jet/index/index_key.h"
#include "jet/index/index_page.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace tellavo::jet {
namespace {

constexpr int kMaxDepth = 32;
constexpr int kMaxListed = 20;

QString entryText(const QByteArray& key, RowPointer row) {
    return QStringLiteral("key %1 row %2:%3")
        .arg(QString::fromLatin1(key.toHex(' ')))
        .arg(row.page)
        .arg(row.row);
}

class Walker {
  public:
    Walker(PageStore& store, const RealIndexSchema& desc, bool collectFaults)
        : store_(store), desc_(desc), collect_(collectFaults) {}

    void run() {
        walk(desc_.rootPage, 0, std::nullopt, std::nullopt, std::nullopt);
        checkLinks();
    }

    std::vector<IndexEntry> entries;
    QStringList faults;

  private:
    void fault(const QString& text) {
        if (!collect_)
            throw JetError(QStringLiteral("%1: index %2: %3")
                               .arg(store_.fileName())
                               .arg(desc_.number)
                               .arg(text));
        faults << text;
    }

    // `low` is exclusive, `high` inclusive; `max` is what the parent says
    // the greatest entry below this page is.
    void walk(quint32 number, int depth, const std::optional<PageEntry>& low,
              const std::optional<PageEntry>& high, const std::optional<PageEntry>& max) {
        if (depth > kMaxDepth) {
            fault(QStringLiteral("page %1: the tree is deeper than %2 levels")
                      .arg(number)
                      .arg(kMaxDepth));
            return;
        }
        if (number == 0 || number >= store_.pageCount()) {
            fault(QStringLiteral("page %1 lies outside the file").arg(number));
            return;
        }
        if (!seen_.insert(number).second) {
            fault(QStringLiteral("page %1 is reached twice (a loop of pages)").arg(number));
            return;
        }
        IndexPage page;
        try {
            page = parseIndexPage(store_.readPage(number), number);
        } catch (const JetError& e) {
            fault(e.text());
            return;
        }
        if (int(levels_.size()) <= depth)
            levels_.resize(size_t(depth) + 1);
        levels_[size_t(depth)].push_back(number);
        headers_[number] = {page.leaf, page.prev, page.next};
        if (desc_.tableDefinitionPage != 0 && page.tableDefinitionPage != desc_.tableDefinitionPage)
            fault(QStringLiteral("page %1 names table definition page %2, not %3")
                      .arg(number)
                      .arg(page.tableDefinitionPage)
                      .arg(desc_.tableDefinitionPage));
        if (page.freeSpace != kIndexEntryArea - page.usedBytes)
            fault(QStringLiteral("page %1 says %2 bytes are free, but %3 are")
                      .arg(number)
                      .arg(page.freeSpace)
                      .arg(kIndexEntryArea - page.usedBytes));
        if (page.leaf && page.tail != 0)
            fault(QStringLiteral("leaf page %1 names a child tail page %2")
                      .arg(number)
                      .arg(page.tail));
        const bool root = depth == 0;
        if (page.entries.empty() && (!page.leaf || !root)) {
            fault(QStringLiteral("page %1 has no entries").arg(number));
            return;
        }
        for (size_t i = 0; i < page.entries.size(); ++i) {
            const PageEntry& e = page.entries[i];
            if (i > 0 && compareEntries(page.entries[i - 1], e) >= 0)
                fault(QStringLiteral("page %1: entry %2 (%3) is not after entry %4")
                          .arg(number)
                          .arg(i + 1)
                          .arg(entryText(e.key, e.row))
                          .arg(i));
            if (low && compareEntries(e, *low) <= 0)
                fault(QStringLiteral("page %1: entry %2 (%3) belongs before this page")
                          .arg(number)
                          .arg(i + 1)
                          .arg(entryText(e.key, e.row)));
            if (high && compareEntries(e, *high) > 0)
                fault(QStringLiteral("page %1: entry %2 (%3) belongs after this page")
                          .arg(number)
                          .arg(i + 1)
                          .arg(entryText(e.key, e.row)));
        }
        if (page.leaf) {
            if (leafDepth_ < 0)
                leafDepth_ = depth;
            else if (leafDepth_ != depth)
                fault(QStringLiteral("leaf page %1 is at level %2, other leaves at level %3")
                          .arg(number)
                          .arg(depth)
                          .arg(leafDepth_));
            if (max && !page.entries.empty() && compareEntries(page.entries.back(), *max) != 0)
                fault(QStringLiteral("page %1: its last entry (%2) differs from the one its parent "
                                     "holds (%3)")
                          .arg(number)
                          .arg(entryText(page.entries.back().key, page.entries.back().row))
                          .arg(entryText(max->key, max->row)));
            for (const PageEntry& e : page.entries)
                entries.push_back({e.key, e.row});
            return;
        }
        if (page.tail == 0 && page.entries.size() > 1)
            fault(QStringLiteral("intermediate page %1 has %2 entries and no child tail")
                      .arg(number)
                      .arg(page.entries.size()));
        if (max && page.tail == 0 && compareEntries(page.entries.back(), *max) != 0)
            fault(QStringLiteral("page %1: its last entry differs from the one its parent holds")
                      .arg(number));
        std::optional<PageEntry> below = low;
        for (const PageEntry& e : page.entries) {
            walk(e.child, depth + 1, below, e, e);
            below = e;
        }
        if (page.tail != 0)
            walk(page.tail, depth + 1, below, high, max);
    }

    void checkLinks() {
        for (size_t depth = 0; depth < levels_.size(); ++depth) {
            const std::vector<quint32>& level = levels_[depth];
            const bool leaves = int(depth) == leafDepth_;
            for (size_t i = 0; i < level.size(); ++i) {
                const Header& h = headers_[level[i]];
                const quint32 before = i > 0 ? level[i - 1] : 0;
                const quint32 after = i + 1 < level.size() ? level[i + 1] : 0;
                if (leaves) {
                    if (h.prev != before)
                        fault(QStringLiteral("leaf page %1 links back to page %2, not %3")
                                  .arg(level[i])
                                  .arg(h.prev)
                                  .arg(before));
                    if (h.next != after)
                        fault(QStringLiteral("leaf page %1 links on to page %2, not %3")
                                  .arg(level[i])
                                  .arg(h.next)
                                  .arg(after));
                    continue;
                }
                // Intermediate pages link only to their neighbours, and may
                // leave a link out (between children of different parents).
                if (h.prev != 0 && h.prev != before)
                    fault(QStringLiteral("intermediate page %1 links back to page %2, not %3")
                              .arg(level[i])
                              .arg(h.prev)
                              .arg(before));
                if (h.next != 0 && h.next != after)
                    fault(QStringLiteral("intermediate page %1 links on to page %2, not %3")
                              .arg(level[i])
                              .arg(h.next)
                              .arg(after));
                if (h.next != 0 && h.next == after && headers_[after].prev != level[i])
                    fault(QStringLiteral("intermediate pages %1 and %2 link one way only")
                              .arg(level[i])
                              .arg(after));
            }
        }
    }

    struct Header {
        bool leaf = true;
        quint32 prev = 0;
        quint32 next = 0;
    };

    PageStore& store_;
    const RealIndexSchema& desc_;
    bool collect_;
    std::set<quint32> seen_;
    std::vector<std::vector<quint32>> levels_;
    std::map<quint32, Header> headers_;
    int leafDepth_ = -1;
};

}  // namespace

std::vector<IndexEntry> IndexTree::entries() {
    Walker walker(store_, desc_, false);
    walker.run();
    return std::move(walker.entries);
}

QStringList IndexTree::check(std::vector<IndexEntry> expected, std::vector<IndexEntry>* stored) {
    Walker walker(store_, desc_, true);
    walker.entries.reserve(expected.size());  // as many, when the index is sound
    walker.run();
    QStringList faults = walker.faults;

    std::vector<IndexEntry>& want = expected;
    std::sort(want.begin(), want.end(), indexEntryLess);
    // The entries as the pages hold them stay in that order for `stored`;
    // they are compared in sorted order through their positions.
    const std::vector<IndexEntry>& held = walker.entries;
    std::vector<quint32> order(held.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = quint32(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](quint32 a, quint32 b) { return indexEntryLess(held[a], held[b]); });
    struct Sorted {
        const std::vector<IndexEntry>& held;
        const std::vector<quint32>& order;
        const IndexEntry& operator[](size_t k) const { return held[order[k]]; }
        size_t size() const { return order.size(); }
    } have{held, order};

    int listed = 0;
    auto note = [&](const QString& text) {
        if (listed++ < kMaxListed)
            faults << text;
    };
    size_t i = 0;
    size_t j = 0;
    while (i < want.size() || j < have.size()) {
        if (j < have.size() && j > 0 && have[j] == have[j - 1]) {
            note(QStringLiteral("the entry %1 is there twice")
                     .arg(entryText(have[j].key, have[j].row)));
            ++j;
            continue;
        }
        if (j >= have.size() || (i < want.size() && indexEntryLess(want[i], have[j]))) {
            note(
                QStringLiteral("the entry %1 is missing").arg(entryText(want[i].key, want[i].row)));
            ++i;
        } else if (i >= want.size() || indexEntryLess(have[j], want[i])) {
            note(QStringLiteral("the entry %1 is there but no row has it")
                     .arg(entryText(have[j].key, have[j].row)));
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    if (desc_.unique()) {
        for (size_t k = 1; k < have.size(); ++k) {
            if (have[k].key == have[k - 1].key && !indexKeyIsNull(desc_, have[k].key))
                note(QStringLiteral("the unique index holds the key of %1 more than once")
                         .arg(entryText(have[k].key, have[k].row)));
        }
    }
    if (listed > kMaxListed)
        faults << QStringLiteral("... and %1 more entry faults").arg(listed - kMaxListed);
    const QString where = QStringLiteral("%1: index %2: ").arg(store_.fileName()).arg(desc_.number);
    for (QString& f : faults)
        f.prepend(where);
    if (stored)
        *stored = std::move(walker.entries);
    return faults;
}

}  // namespace tellavo::jet
