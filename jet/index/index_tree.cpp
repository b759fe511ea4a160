// The index B-tree over its pages. A working set of parsed pages is built for
// each call; changes are planned on it in full and written at the end.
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

// A child of an intermediate page: the page and the greatest entry below it
// (unknown for a tail read from disk, whose greatest entry is not stored).
struct Child {
    quint32 page = 0;
    std::optional<PageEntry> max;
};

struct WorkPage {
    IndexPage page;               // header fields; entries for leaves
    std::vector<Child> children;  // intermediate pages
    bool dirty = false;
};

PageEntry asEntry(const QByteArray& key, RowPointer row) {
    PageEntry e;
    e.key = key;
    e.row = row;
    return e;
}

QString indexLabel(const PageStore& store, const RealIndexSpec& spec) {
    return QStringLiteral("%1: index %2 (root page %3)")
        .arg(store.fileName())
        .arg(spec.number)
        .arg(spec.rootPage);
}

class Work {
  public:
    Work(PageStore& store, const RealIndexSpec& spec) : store_(store), spec_(spec) {}

    WorkPage& load(quint32 number) {
        auto it = pages_.find(number);
        if (it != pages_.end())
            return it->second;
        if (number == 0 || number >= store_.pageCount())
            throw JetError(QStringLiteral("%1: page %2 lies outside the file")
                               .arg(indexLabel(store_, spec_))
                               .arg(number));
        WorkPage w;
        try {
            w.page = parseIndexPage(store_.readPage(number), number);
        } catch (const JetError& e) {
            throw JetError(QStringLiteral("%1: %2").arg(indexLabel(store_, spec_), e.text()));
        }
        for (size_t i = 1; i < w.page.entries.size(); ++i) {
            if (compareEntries(w.page.entries[i - 1], w.page.entries[i]) >= 0)
                throw JetError(QStringLiteral("%1: the entries of page %2 are out of order")
                                   .arg(indexLabel(store_, spec_))
                                   .arg(number));
        }
        if (!w.page.leaf) {
            for (const PageEntry& e : w.page.entries)
                w.children.push_back({e.child, e});
            if (w.page.tail != 0)
                w.children.push_back({w.page.tail, std::nullopt});
            w.page.entries.clear();
            if (w.children.empty())
                throw JetError(QStringLiteral("%1: intermediate page %2 has no children")
                                   .arg(indexLabel(store_, spec_))
                                   .arg(number));
        }
        return pages_.emplace(number, std::move(w)).first->second;
    }

    WorkPage& create(bool leaf) {
        const quint32 number = store_.allocatePage(spec_.ownedPages);
        WorkPage w;
        w.page.number = number;
        w.page.leaf = leaf;
        w.page.tableDefinitionPage = spec_.tableDefinitionPage;
        w.dirty = true;
        pages_[number] = std::move(w);
        return pages_[number];
    }

    // The path from the root to the leaf where `target` is or belongs:
    // (page, index of the child taken) for each intermediate page.
    std::vector<std::pair<quint32, size_t>> descend(const QByteArray& key, RowPointer row) {
        std::vector<std::pair<quint32, size_t>> path;
        std::set<quint32> seen;
        quint32 number = spec_.rootPage;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxDepth || !seen.insert(number).second)
                throw JetError(QStringLiteral("%1: the pages form a loop at page %2")
                                   .arg(indexLabel(store_, spec_))
                                   .arg(number));
            WorkPage& w = load(number);
            if (w.page.leaf) {
                path.push_back({number, 0});
                return path;
            }
            size_t i = 0;
            while (i + 1 < w.children.size() &&
                   !(w.children[i].max &&
                     compareEntries(key, row, w.children[i].max->key, w.children[i].max->row) <= 0))
                ++i;
            path.push_back({number, i});
            number = w.children[i].page;
        }
    }

    // The greatest entry below `number`.
    std::optional<PageEntry> subtreeMax(quint32 number) {
        std::set<quint32> seen;
        for (int depth = 0; depth <= kMaxDepth && seen.insert(number).second; ++depth) {
            WorkPage& w = load(number);
            if (w.page.leaf) {
                if (w.page.entries.empty())
                    return std::nullopt;
                return w.page.entries.back();
            }
            if (w.children.back().max)
                return w.children.back().max;
            number = w.children.back().page;
        }
        throw JetError(QStringLiteral("%1: the pages form a loop at page %2")
                           .arg(indexLabel(store_, spec_))
                           .arg(number));
    }

    std::optional<PageEntry> maxOf(WorkPage& w) {
        if (w.page.leaf)
            return w.page.entries.empty() ? std::nullopt
                                          : std::optional<PageEntry>(w.page.entries.back());
        if (w.children.empty())
            return std::nullopt;
        if (w.children.back().max)
            return w.children.back().max;
        return subtreeMax(w.children.back().page);
    }

    int storedSize(WorkPage& w) {
        if (w.page.leaf)
            return storedEntryBytes(w.page.entries, true);
        return storedEntryBytes(nodeEntries(w.children), false);
    }

    // The entries an intermediate page stores for its children: all but the
    // last (the tail), or the only one.
    std::vector<PageEntry> nodeEntries(std::vector<Child>& children) {
        std::vector<PageEntry> out;
        const size_t stored = children.size() >= 2 ? children.size() - 1 : children.size();
        for (size_t i = 0; i < stored; ++i) {
            if (!children[i].max)
                children[i].max = subtreeMax(children[i].page);
            if (!children[i].max)
                throw JetError(QStringLiteral("%1: page %2 has no entries below it")
                                   .arg(indexLabel(store_, spec_))
                                   .arg(children[i].page));
            PageEntry e = *children[i].max;
            e.child = children[i].page;
            out.push_back(std::move(e));
        }
        return out;
    }

    // After the page at path[depth] changed: split what overflows, carry a
    // changed greatest entry up, up to the root.
    void settle(std::vector<std::pair<quint32, size_t>>& path, size_t depth, bool maxChanged) {
        for (;;) {
            WorkPage& w = load(path[depth].first);
            w.dirty = true;
            if (depth == 0) {
                if (storedSize(w) <= kIndexEntryArea)
                    return;
                nestRoot(path);
                depth = 1;
                continue;
            }
            WorkPage& parent = load(path[depth - 1].first);
            size_t idx = path[depth - 1].second;
            parent.dirty = true;
            if (storedSize(w) > kIndexEntryArea) {
                const quint32 original = w.page.number;
                split(path, depth);
                // The new page took the head and sits before the original
                // one, which keeps its greatest entry.
                ++idx;
                if (maxChanged)
                    parent.children[idx].max = maxOf(load(original));
            } else if (maxChanged) {
                parent.children[idx].max = maxOf(w);
            }
            if (idx + 1 != parent.children.size())
                maxChanged = false;
            --depth;
        }
    }

    // The root's content moves to a new page below it; the root becomes an
    // intermediate page over that one page.
    void nestRoot(std::vector<std::pair<quint32, size_t>>& path) {
        WorkPage& below = create(load(spec_.rootPage).page.leaf);
        WorkPage& root = load(spec_.rootPage);
        below.page.entries = std::move(root.page.entries);
        below.children = std::move(root.children);
        root.page.entries.clear();
        root.children.clear();
        root.page.leaf = false;
        root.page.prev = root.page.next = 0;
        root.children.push_back({below.page.number, std::nullopt});
        root.dirty = true;
        path.insert(path.begin() + 1, {below.page.number, path[0].second});
        path[0].second = 0;
    }

    // Moves the head of the page at path[depth] to a new page before it,
    // keeping path on the page that holds the entry being changed.
    void split(std::vector<std::pair<quint32, size_t>>& path, size_t depth) {
        WorkPage& w = load(path[depth].first);
        const bool leaf = w.page.leaf;
        const size_t touched = leaf ? lastTouched_ : path[depth].second;
        const size_t k = headCount(w, touched);
        WorkPage& head = create(leaf);
        WorkPage& orig = load(path[depth].first);
        if (leaf) {
            head.page.entries.assign(orig.page.entries.begin(), orig.page.entries.begin() + k);
            orig.page.entries.erase(orig.page.entries.begin(), orig.page.entries.begin() + k);
        } else {
            head.children.assign(orig.children.begin(), orig.children.begin() + k);
            orig.children.erase(orig.children.begin(), orig.children.begin() + k);
        }
        // Links: the new page goes between the page and its previous peer.
        head.page.prev = orig.page.prev;
        head.page.next = orig.page.number;
        if (orig.page.prev != 0) {
            WorkPage& before = load(orig.page.prev);
            before.page.next = head.page.number;
            before.dirty = true;
        }
        orig.page.prev = head.page.number;
        orig.dirty = true;
        if (!leaf) {
            // Intermediate pages below are linked only among the children of
            // one parent, so the two halves' children part here.
            WorkPage& lastHeadChild = load(head.children.back().page);
            WorkPage& firstOrigChild = load(orig.children.front().page);
            if (!lastHeadChild.page.leaf && lastHeadChild.page.next == firstOrigChild.page.number) {
                lastHeadChild.page.next = 0;
                firstOrigChild.page.prev = 0;
                lastHeadChild.dirty = firstOrigChild.dirty = true;
            }
        }
        WorkPage& parent = load(path[depth - 1].first);
        const size_t idx = path[depth - 1].second;
        parent.children.insert(parent.children.begin() + idx, {head.page.number, maxOf(head)});
        parent.dirty = true;
        if (touched < k) {
            path[depth].first = head.page.number;
        } else {
            path[depth - 1].second = idx + 1;
            if (leaf)
                lastTouched_ -= k;
            else
                path[depth].second -= k;
        }
    }

    bool fitsSplit(WorkPage& w, size_t k) {
        if (w.page.leaf) {
            const auto& e = w.page.entries;
            if (k == 0 || k >= e.size())
                return false;
            std::vector<PageEntry> a(e.begin(), e.begin() + k);
            std::vector<PageEntry> b(e.begin() + k, e.end());
            return storedEntryBytes(a, true) <= kIndexEntryArea &&
                   storedEntryBytes(b, true) <= kIndexEntryArea;
        }
        const auto& c = w.children;
        if (k == 0 || k >= c.size())
            return false;
        std::vector<Child> a(c.begin(), c.begin() + k);
        std::vector<Child> b(c.begin() + k, c.end());
        return storedEntryBytes(nodeEntries(a), false) <= kIndexEntryArea &&
               storedEntryBytes(nodeEntries(b), false) <= kIndexEntryArea;
    }

    // How many entries (or children) move to the new page: growth at the
    // end leaves the old page nearly full (ordered keys fill pages), growth
    // at the start likewise; otherwise the bytes are halved.
    size_t headCount(WorkPage& w, size_t touched) {
        const bool leaf = w.page.leaf;
        const size_t n = leaf ? w.page.entries.size() : w.children.size();
        if (n < 2)
            throw JetError(QStringLiteral("%1: page %2 cannot be split: one entry fills it")
                               .arg(indexLabel(store_, spec_))
                               .arg(w.page.number));
        if (leaf && touched + 1 == n && fitsSplit(w, n - 1))
            return n - 1;
        if (!leaf && touched + 2 >= n && fitsSplit(w, n - 1))
            return n - 1;
        if (touched == 0 && fitsSplit(w, 1))
            return 1;
        std::vector<int> sizes;
        if (leaf) {
            for (const PageEntry& e : w.page.entries)
                sizes.push_back(int(e.key.size()) + 4);
        } else {
            for (const PageEntry& e : nodeEntries(w.children))
                sizes.push_back(int(e.key.size()) + 8);
            sizes.push_back(sizes.empty() ? 8 : sizes.back());
        }
        int total = 0;
        for (int s : sizes)
            total += s;
        int run = 0;
        size_t k = 0;
        while (k < n && run + sizes[k] <= total / 2)
            run += sizes[k++];
        k = std::clamp<size_t>(k, 1, n - 1);
        if (fitsSplit(w, k))
            return k;
        for (size_t d = 1; d < n; ++d) {
            if (k > d && fitsSplit(w, k - d))
                return k - d;
            if (k + d < n && fitsSplit(w, k + d))
                return k + d;
        }
        throw JetError(QStringLiteral("%1: page %2 cannot be split so that both halves fit")
                           .arg(indexLabel(store_, spec_))
                           .arg(w.page.number));
    }

    // Takes the empty page at path[depth] out of the tree.
    void unlinkEmpty(std::vector<std::pair<quint32, size_t>>& path, size_t depth,
                     std::vector<quint32>& released) {
        for (;;) {
            WorkPage& w = load(path[depth].first);
            const bool empty = w.page.leaf ? w.page.entries.empty() : w.children.empty();
            if (!empty) {
                settle(path, depth, true);
                return;
            }
            if (depth == 0) {
                w.page.leaf = true;
                w.page.entries.clear();
                w.children.clear();
                w.dirty = true;
                return;
            }
            if (w.page.prev != 0) {
                WorkPage& before = load(w.page.prev);
                before.page.next = w.page.next;
                before.dirty = true;
            }
            if (w.page.next != 0) {
                WorkPage& after = load(w.page.next);
                after.page.prev = w.page.prev;
                after.dirty = true;
            }
            w.dirty = false;
            released.push_back(w.page.number);
            WorkPage& parent = load(path[depth - 1].first);
            parent.children.erase(parent.children.begin() + path[depth - 1].second);
            parent.dirty = true;
            if (!parent.children.empty() && path[depth - 1].second >= parent.children.size())
                path[depth - 1].second = parent.children.size() - 1;
            --depth;
        }
    }

    void commit() {
        std::vector<std::pair<quint32, QByteArray>> out;
        for (auto& [number, w] : pages_) {
            if (!w.dirty)
                continue;
            IndexPage page = w.page;
            page.tableDefinitionPage =
                spec_.tableDefinitionPage ? spec_.tableDefinitionPage : w.page.tableDefinitionPage;
            if (!page.leaf) {
                page.entries = nodeEntries(w.children);
                page.tail = w.children.size() >= 2 ? w.children.back().page : 0;
            } else {
                page.tail = 0;
            }
            out.push_back({number, writeIndexPage(page)});
        }
        for (auto& [number, bytes] : out)
            store_.writePage(number, bytes);
    }

    size_t lastTouched_ = 0;

  private:
    PageStore& store_;
    const RealIndexSpec& spec_;
    std::map<quint32, WorkPage> pages_;
};

}  // namespace

bool indexEntryLess(const IndexEntry& a, const IndexEntry& b) {
    return compareEntries(a.key, a.row, b.key, b.row) < 0;
}

IndexTree::IndexTree(PageStore& store, const RealIndexSpec& spec) : store_(store), spec_(spec) {}

std::vector<RowPointer> IndexTree::find(const QByteArray& key) {
    Work work(store_, spec_);
    auto path = work.descend(key, RowPointer{0, 0});
    std::vector<RowPointer> rows;
    quint32 number = path.back().first;
    std::set<quint32> seen;
    while (number != 0 && seen.insert(number).second) {
        WorkPage& w = work.load(number);
        for (const PageEntry& e : w.page.entries) {
            const int c = compareEntries(e.key, RowPointer{0, 0}, key, RowPointer{0, 0});
            if (c < 0)
                continue;
            if (e.key != key)
                return rows;
            rows.push_back(e.row);
        }
        number = w.page.next;
    }
    return rows;
}

bool IndexTree::insert(const QByteArray& key, RowPointer row) {
    if (key.size() > kMaxIndexKeyBytes || key.isEmpty())
        throw JetError(QStringLiteral("%1: a key of %2 bytes cannot be an entry")
                           .arg(indexLabel(store_, spec_))
                           .arg(key.size()));
    if (row.page > 0xFFFFFF)
        throw JetError(QStringLiteral("%1: row page %2 does not fit an index entry")
                           .arg(indexLabel(store_, spec_))
                           .arg(row.page));
    Work work(store_, spec_);
    auto path = work.descend(key, row);
    WorkPage& leaf = work.load(path.back().first);
    const PageEntry entry = asEntry(key, row);
    auto pos = std::lower_bound(
        leaf.page.entries.begin(), leaf.page.entries.end(), entry,
        [](const PageEntry& a, const PageEntry& b) { return compareEntries(a, b) < 0; });
    const size_t at = size_t(pos - leaf.page.entries.begin());
    if (pos != leaf.page.entries.end() && compareEntries(*pos, entry) == 0)
        throw JetError(QStringLiteral("%1: the entry for row %2:%3 is already there")
                           .arg(indexLabel(store_, spec_))
                           .arg(row.page)
                           .arg(row.row));
    // Entries with the same key sit right before or after the new one,
    // possibly on the neighbouring leaf.
    std::optional<RowPointer> same;
    auto neighbour = [&](bool before) -> const PageEntry* {
        const std::vector<PageEntry>& here = leaf.page.entries;
        if (before && at > 0)
            return &here[at - 1];
        if (!before && at < here.size())
            return &here[at];
        std::set<quint32> seen{leaf.page.number};
        quint32 next = before ? leaf.page.prev : leaf.page.next;
        while (next != 0 && seen.insert(next).second) {
            WorkPage& w = work.load(next);
            if (!w.page.entries.empty())
                return before ? &w.page.entries.back() : &w.page.entries.front();
            next = before ? w.page.prev : w.page.next;
        }
        return nullptr;
    };
    for (bool before : {true, false}) {
        const PageEntry* n = neighbour(before);
        if (n && n->key == key)
            same = n->row;
    }
    if (same && spec_.unique() && !indexKeyIsNull(spec_, key))
        throw JetError(QStringLiteral("%1: the key is already in this unique index (row %2:%3)")
                           .arg(indexLabel(store_, spec_))
                           .arg(same->page)
                           .arg(same->row));
    WorkPage& target = work.load(path.back().first);
    const bool last = at == target.page.entries.size();
    target.page.entries.insert(target.page.entries.begin() + at, entry);
    work.lastTouched_ = at;
    work.settle(path, path.size() - 1, last);
    work.commit();
    return !same.has_value();
}

bool IndexTree::remove(const QByteArray& key, RowPointer row) {
    Work work(store_, spec_);
    auto path = work.descend(key, row);
    WorkPage& leaf = work.load(path.back().first);
    const PageEntry entry = asEntry(key, row);
    auto pos = std::lower_bound(
        leaf.page.entries.begin(), leaf.page.entries.end(), entry,
        [](const PageEntry& a, const PageEntry& b) { return compareEntries(a, b) < 0; });
    if (pos == leaf.page.entries.end() || compareEntries(*pos, entry) != 0)
        return false;
    const bool last = pos + 1 == leaf.page.entries.end();
    leaf.page.entries.erase(pos);
    if (leaf.page.entries.empty()) {
        work.unlinkEmpty(path, path.size() - 1, released_);
    } else {
        work.settle(path, path.size() - 1, last);
    }
    work.commit();
    return true;
}

QByteArray IndexTree::emptyRootPage(quint32 tableDefinitionPage) {
    IndexPage page;
    page.leaf = true;
    page.tableDefinitionPage = tableDefinitionPage;
    return writeIndexPage(page);
}

void IndexTree::initialiseRoot(PageStore& store, quint32 page, quint32 tableDefinitionPage) {
    store.writePage(page, emptyRootPage(tableDefinitionPage));
}

}  // namespace tellavo::jet
