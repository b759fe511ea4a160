// The index B-tree over its pages. A working set of parsed pages is built for
// each call; changes are planned on it in full and written at the end.
#include "jet/index/index.h"
#include "jet/index/index_key.h"
#include "jet/index/index_page.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace tellavo::jet {
namespace {

// Levels a walk may go below its starting page, so that damaged child pointers end in an error
// instead of a very long descent.
constexpr int kMaxDepth = 32;

// A child of an intermediate page: the page and the greatest entry below it
// (unknown for a tail read from disk, whose greatest entry is not stored).
struct Child {
    quint32 page = 0;
    std::optional<PageEntry> max;
};

// The page's raw bytes and spans serve only until the page is materialized. After that a leaf is
// described by its entries and an intermediate page by its children, whose entries are built again
// when sizes are taken or the page is written.
struct WorkPage {
    IndexPage page;               // header fields; entries for leaves
    std::vector<Child> children;  // intermediate pages
    bool dirty = false;
    bool materialized = false;  // entries/children parsed; else only spans
};

PageEntry asEntry(const QByteArray& key, RowPointer row) {
    PageEntry e;
    e.key = key;
    e.row = row;
    return e;
}

QString indexLabel(const PageStore& store, const RealIndexSchema& desc) {
    return QStringLiteral("%1: index %2 (root page %3)")
        .arg(store.fileName())
        .arg(desc.number)
        .arg(desc.rootPage);
}

// One operation's view of the tree. Changes run from descend through edit to settle or
// unlinkEmpty, which work upwards along the path, and commit then writes the dirty pages.
// References from load, edit and create stay valid while more pages are added, since a std::map
// does not move its elements and no page is erased from it.
class Work {
  public:
    Work(PageStore& store, const RealIndexSchema& desc) : store_(store), desc_(desc) {}

    // The page as read, its entries left in place (enough for lookups).
    WorkPage& load(quint32 number) {
        // A page already in the set is returned as it now stands, so later steps see the changes
        // made by earlier ones.
        auto it = pages_.find(number);
        if (it != pages_.end())
            return it->second;
        // Page 0 stands for no page in the links, so it is refused as a target along with numbers
        // beyond the file.
        if (number == 0 || number >= store_.pageCount())
            throw JetError(QStringLiteral("%1: page %2 lies outside the file")
                               .arg(indexLabel(store_, desc_))
                               .arg(number));
        WorkPage w;
        try {
            w.page = parseIndexPage(store_.readPage(number), number, false);
        } catch (const JetError& e) {
            throw JetError(QStringLiteral("%1: %2").arg(indexLabel(store_, desc_), e.text()));
        }
        // A lone tail is accepted as the only child. Having neither entries nor tail is refused,
        // because descend takes the last child by subtracting 1 from the count.
        if (!w.page.leaf && w.page.spans.empty() && w.page.tail == 0)
            throw JetError(QStringLiteral("%1: intermediate page %2 has no children")
                               .arg(indexLabel(store_, desc_))
                               .arg(number));
        return pages_.emplace(number, std::move(w)).first->second;
    }

    // The page with its entries (leaf) or children (intermediate) parsed,
    // ready to change.
    WorkPage& edit(quint32 number) {
        WorkPage& w = load(number);
        if (w.materialized)
            return w;
        IndexPage full;
        try {
            // Parses the bytes kept by load, so the store is not read a second time.
            full = parseIndexPage(w.page.raw, number);
        } catch (const JetError& e) {
            throw JetError(QStringLiteral("%1: %2").arg(indexLabel(store_, desc_), e.text()));
        }
        // Equal neighbours are refused as well as reversed ones. Searches halve the range and
        // splits take the last entry as the greatest, so a page in disorder must not be rebuilt.
        for (size_t i = 1; i < full.entries.size(); ++i) {
            if (compareEntries(full.entries[i - 1], full.entries[i]) >= 0)
                throw JetError(QStringLiteral("%1: the entries of page %2 are out of order")
                                   .arg(indexLabel(store_, desc_))
                                   .arg(number));
        }
        if (!full.leaf) {
            // An entry of an intermediate page is the greatest one below its child, so it becomes
            // that child's maximum. The tail is added last with an unknown maximum, which
            // subtreeMax finds when it is needed.
            for (const PageEntry& e : full.entries)
                w.children.push_back({e.child, e});
            if (full.tail != 0)
                w.children.push_back({full.tail, std::nullopt});
            full.entries.clear();
        }
        // Replaces the content in place, so references obtained earlier from load now show the
        // parsed form. The raw bytes are gone from here on, which is why the in-place methods
        // refuse such a page.
        w.page = std::move(full);
        w.materialized = true;
        return w;
    }

    // Reading either form.
    static size_t childCount(const WorkPage& w) {
        // The tail counts as one more child after the stored entries: 3 spans and a tail make 4
        // children, with index 3 being the tail.
        return w.materialized ? w.children.size() : w.page.spans.size() + (w.page.tail ? 1 : 0);
    }
    static quint32 childPage(const WorkPage& w, size_t i) {
        if (w.materialized)
            return w.children[i].page;
        if (i == w.page.spans.size())
            return w.page.tail;
        char buffer[kPageSize];
        RowPointer row;
        quint32 child = 0;
        spanEntry(w.page, i, buffer, row, child);
        return child;
    }
    static size_t entryCount(const WorkPage& w) {
        return w.materialized ? w.page.entries.size() : w.page.spans.size();
    }
    static int compareEntryAt(const WorkPage& w, size_t i, const QByteArray& key, RowPointer row) {
        if (w.materialized)
            return compareEntries(w.page.entries[i].key, w.page.entries[i].row, key, row);
        return compareSpan(w.page, i, key, row);
    }
    // Whether entry i has `key`; its row in `row`.
    static bool entryHasKey(const WorkPage& w, size_t i, const QByteArray& key, RowPointer& row) {
        if (w.materialized) {
            row = w.page.entries[i].row;
            return w.page.entries[i].key == key;
        }
        char buffer[kPageSize];
        quint32 child = 0;
        const int length = spanEntry(w.page, i, buffer, row, child);
        return length == key.size() && std::memcmp(buffer, key.constData(), size_t(length)) == 0;
    }

    // The page belongs to no parent and has no links yet; the caller must add both. Being dirty
    // from the start, it is written by commit even if nothing else touches it.
    WorkPage& create(bool leaf) {
        const quint32 number = store_.allocatePage(desc_.ownedPages);
        WorkPage w;
        w.page.number = number;
        w.page.leaf = leaf;
        w.page.tableDefinitionPage = desc_.tableDefinitionPage;
        w.dirty = true;
        w.materialized = true;
        pages_[number] = std::move(w);
        return pages_[number];
    }

    // The path from the root to the leaf where `target` is or belongs:
    // (page, index of the child taken) for each intermediate page.
    std::vector<std::pair<quint32, size_t>> descend(const QByteArray& key, RowPointer row) {
        std::vector<std::pair<quint32, size_t>> path;
        std::set<quint32> seen;
        quint32 number = desc_.rootPage;
        for (int depth = 0;; ++depth) {
            // A page met twice on the way down means that a child pointer leads back up.
            if (depth > kMaxDepth || !seen.insert(number).second)
                throw JetError(QStringLiteral("%1: the pages form a loop at page %2")
                                   .arg(indexLabel(store_, desc_))
                                   .arg(number));
            WorkPage& w = load(number);
            if (w.page.leaf) {
                // The index beside the leaf carries no meaning; the position within a leaf is kept
                // in lastTouched_.
                path.push_back({number, 0});
                return path;
            }
            // The first child whose greatest entry is not below the target;
            // past them all, the last child.
            const size_t n = childCount(w);
            size_t i = 0;
            if (w.materialized) {
                // Stops at the last child without comparing, so an unknown maximum there does no
                // harm.
                while (i + 1 < n &&
                       !(w.children[i].max && compareEntries(key, row, w.children[i].max->key,
                                                             w.children[i].max->row) <= 0))
                    ++i;
            } else {
                // Finds the first stored entry not below the target. If there is none, lo equals
                // the number of spans, which is the tail's index; without a tail the limit n - 1
                // brings it back to the last stored child. With 3 spans, lo = 3 stays 3 when there
                // is a tail and becomes 2 when there is not.
                size_t lo = 0;
                size_t hi = w.page.spans.size();
                while (lo < hi) {
                    const size_t mid = (lo + hi) / 2;
                    if (compareSpan(w.page, mid, key, row) < 0)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                i = std::min(lo, n - 1);
            }
            path.push_back({number, i});
            number = childPage(w, i);
        }
    }

    // The greatest entry below `number`.
    std::optional<PageEntry> subtreeMax(quint32 number) {
        std::set<quint32> seen;
        // Follows the last child of each level until a maximum is known or a leaf is reached. An
        // empty leaf gives no value, and the callers have to deal with that.
        for (int depth = 0; depth <= kMaxDepth && seen.insert(number).second; ++depth) {
            WorkPage& w = edit(number);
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
                           .arg(indexLabel(store_, desc_))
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

    // What the page would take if written now. For an intermediate page this may fill in missing
    // maxima and so load pages further down.
    int storedSize(WorkPage& w) {
        if (w.page.leaf)
            return storedEntryBytes(w.page.entries, true);
        return storedEntryBytes(nodeEntries(w.children), false);
    }

    // The entries an intermediate page stores for its children: all but the
    // last (the tail), or the only one.
    std::vector<PageEntry> nodeEntries(std::vector<Child>& children) {
        std::vector<PageEntry> out;
        // With 4 children, 3 entries are stored and the last child becomes the tail. A single
        // child is stored as an entry, and commit then writes no tail.
        const size_t stored = children.size() >= 2 ? children.size() - 1 : children.size();
        for (size_t i = 0; i < stored; ++i) {
            if (!children[i].max)
                children[i].max = subtreeMax(children[i].page);
            if (!children[i].max)
                throw JetError(QStringLiteral("%1: page %2 has no entries below it")
                                   .arg(indexLabel(store_, desc_))
                                   .arg(children[i].page));
            // The maximum may have been copied from a lower level and carry the child number used
            // there, so the number is set again for this level.
            PageEntry e = *children[i].max;
            e.child = children[i].page;
            out.push_back(std::move(e));
        }
        return out;
    }

    // After the page at path[depth] changed: split what overflows, carry a
    // changed greatest entry up, up to the root.
    void settle(std::vector<std::pair<quint32, size_t>>& path, size_t depth, bool maxChanged) {
        // Each round makes one page fit and updates its parent, then moves up. The parent is
        // visited even when no maximum changed, because a split below may have made it too large.
        for (;;) {
            WorkPage& w = edit(path[depth].first);
            w.dirty = true;
            if (depth == 0) {
                // The root has no parent that records its greatest entry, so fitting its page is
                // all it needs.
                if (storedSize(w) <= kIndexEntryArea)
                    return;
                // The root cannot be split in its own place. Its content goes one level down, and
                // the loop resumes with that page at depth 1, where it has a parent and can be
                // split.
                nestRoot(path);
                depth = 1;
                continue;
            }
            WorkPage& parent = edit(path[depth - 1].first);
            size_t idx = path[depth - 1].second;
            parent.dirty = true;
            if (storedSize(w) > kIndexEntryArea) {
                const quint32 original = w.page.number;
                split(path, depth);
                // The new page took the head and sits before the original
                // one, which keeps its greatest entry.
                ++idx;
                // Recomputed for the original page, now one position further on. The new page's
                // maximum was already set when split added it to the parent.
                if (maxChanged)
                    parent.children[idx].max = maxOf(edit(original));
            } else if (maxChanged) {
                parent.children[idx].max = maxOf(w);
            }
            // The parent's own greatest entry is that of its last child, so a change under any
            // other child stops mattering here.
            if (idx + 1 != parent.children.size())
                maxChanged = false;
            --depth;
        }
    }

    // The root's content moves to a new page below it; the root becomes an
    // intermediate page over that one page.
    void nestRoot(std::vector<std::pair<quint32, size_t>>& path) {
        // The root keeps its page number, because every descent starts from the one in the index
        // description. The content is what moves.
        WorkPage& below = create(edit(desc_.rootPage).page.leaf);
        WorkPage& root = edit(desc_.rootPage);
        below.page.entries = std::move(root.page.entries);
        below.children = std::move(root.children);
        root.page.entries.clear();
        root.children.clear();
        root.page.leaf = false;
        root.page.prev = root.page.next = 0;
        // The maximum may stay unknown: this is the root's last child, and it is looked up below
        // if an entry has to be stored for it.
        root.children.push_back({below.page.number, std::nullopt});
        root.dirty = true;
        // The path grows by one level. The index that applied to the root's children now belongs
        // to the new page, and the root's own index is 0, its only child.
        path.insert(path.begin() + 1, {below.page.number, path[0].second});
        path[0].second = 0;
    }

    // Moves the head of the page at path[depth] to a new page before it,
    // keeping path on the page that holds the entry being changed.
    void split(std::vector<std::pair<quint32, size_t>>& path, size_t depth) {
        WorkPage& w = edit(path[depth].first);
        const bool leaf = w.page.leaf;
        const size_t touched = leaf ? lastTouched_ : path[depth].second;
        // Chosen before the new page is created, so that a page that cannot be split raises its
        // error before a page is allocated for the split.
        const size_t k = headCount(w, touched);
        WorkPage& head = create(leaf);
        WorkPage& orig = edit(path[depth].first);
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
        // With pages 5 and 9 linked and 9 split into a new page 12, the chain becomes 5, 12, 9.
        // The page before must be changed too, or a walk forward would miss the entries that
        // moved.
        if (orig.page.prev != 0) {
            WorkPage& before = edit(orig.page.prev);
            before.page.next = head.page.number;
            before.dirty = true;
        }
        orig.page.prev = head.page.number;
        orig.dirty = true;
        if (!leaf) {
            // Intermediate pages below are linked only among the children of
            // one parent, so the two halves' children part here.
            WorkPage& lastHeadChild = edit(head.children.back().page);
            WorkPage& firstOrigChild = edit(orig.children.front().page);
            // Leaves keep their links across parents, since find and insert walk along them from
            // leaf to leaf.
            if (!lastHeadChild.page.leaf && lastHeadChild.page.next == firstOrigChild.page.number) {
                lastHeadChild.page.next = 0;
                firstOrigChild.page.prev = 0;
                lastHeadChild.dirty = firstOrigChild.dirty = true;
            }
        }
        WorkPage& parent = edit(path[depth - 1].first);
        const size_t idx = path[depth - 1].second;
        // Inserted at the old page's position, which pushes the old page one place on and keeps
        // the children in key order.
        parent.children.insert(parent.children.begin() + idx, {head.page.number, maxOf(head)});
        parent.dirty = true;
        // If the touched entry moved, the parent's index already points at the new page. Otherwise
        // the index moves on by one and the position within the page loses the entries that left:
        // position 7 with 5 moved becomes 2.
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

    // Tries the split on copies. Each half is measured with its own prefix, as the halves may
    // share more than the whole page did. For an intermediate page the last child of the head
    // becomes its tail, so the entry for it no longer takes room there.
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
        // Both halves need at least one entry.
        if (n < 2)
            throw JetError(QStringLiteral("%1: page %2 cannot be split: one entry fills it")
                               .arg(indexLabel(store_, desc_))
                               .arg(w.page.number));
        // With 300 entries and the new one last, 299 move to the new page and the old page keeps
        // 1, with room for the keys that follow.
        if (leaf && touched + 1 == n && fitsSplit(w, n - 1))
            return n - 1;
        // A split one level down may have left the touched child either last or last but one, so
        // both count as growth at the end.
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
            // The last child has no stored entry. It is given the size of the one before it, so
            // that there is one size for each child.
            sizes.push_back(sizes.empty() ? 8 : sizes.back());
        }
        int total = 0;
        for (int s : sizes)
            total += s;
        int run = 0;
        size_t k = 0;
        // Sizes 20, 20, 100 and 20 add up to 160. The run reaches 40 and would pass 80 with the
        // third, so 2 move. Shared prefixes are not counted, which makes this a first guess that
        // is still tested below.
        while (k < n && run + sizes[k] <= total / 2)
            run += sizes[k++];
        // A first entry larger than half the total would give 0, which would leave the new page
        // empty.
        k = std::clamp<size_t>(k, 1, n - 1);
        if (fitsSplit(w, k))
            return k;
        // Looks outwards from the middle for the nearest division that fits: from 5 it tries 4, 6,
        // 3, 7 and so on.
        for (size_t d = 1; d < n; ++d) {
            if (k > d && fitsSplit(w, k - d))
                return k - d;
            if (k + d < n && fitsSplit(w, k + d))
                return k + d;
        }
        throw JetError(QStringLiteral("%1: page %2 cannot be split so that both halves fit")
                           .arg(indexLabel(store_, desc_))
                           .arg(w.page.number));
    }

    // Takes the empty page at path[depth] out of the tree.
    void unlinkEmpty(std::vector<std::pair<quint32, size_t>>& path, size_t depth,
                     std::vector<quint32>& released) {
        // Climbs while removing a child leaves its parent empty as well. At the first page that
        // still has content, settle takes over.
        for (;;) {
            WorkPage& w = edit(path[depth].first);
            const bool empty = w.page.leaf ? w.page.entries.empty() : w.children.empty();
            if (!empty) {
                // The child taken out may have been the last one, so the maximum is treated as
                // changed.
                settle(path, depth, true);
                return;
            }
            if (depth == 0) {
                // An empty tree is a single empty leaf at the root's page number, the same shape
                // that emptyRootPage gives.
                w.page.leaf = true;
                w.page.entries.clear();
                w.children.clear();
                w.dirty = true;
                return;
            }
            // The neighbours are joined to each other before the page goes, so that no link leads
            // to a released page.
            if (w.page.prev != 0) {
                WorkPage& before = edit(w.page.prev);
                before.page.next = w.page.next;
                before.dirty = true;
            }
            if (w.page.next != 0) {
                WorkPage& after = edit(w.page.next);
                after.page.prev = w.page.prev;
                after.dirty = true;
            }
            // A page leaving the tree must not be written by commit, even if it was changed
            // earlier. Its number is handed to the caller instead.
            w.dirty = false;
            released.push_back(w.page.number);
            WorkPage& parent = edit(path[depth - 1].first);
            // The separating entry goes together with the child, since both are held in one
            // element.
            parent.children.erase(parent.children.begin() + path[depth - 1].second);
            parent.dirty = true;
            // If the last child was removed, the index would lie past the end. With 3 children
            // left, index 3 becomes 2, and settle can use it again.
            if (!parent.children.empty() && path[depth - 1].second >= parent.children.size())
                path[depth - 1].second = parent.children.size() - 1;
            --depth;
        }
    }

    // All pages are laid out before the first is written, so an entry that does not fit or a
    // missing maximum raises its error while the file's index pages are still unchanged by this
    // call.
    void commit() {
        std::vector<std::pair<quint32, QByteArray>> out;
        for (auto& [number, w] : pages_) {
            if (!w.dirty)
                continue;
            IndexPage page = w.page;
            page.tableDefinitionPage =
                desc_.tableDefinitionPage ? desc_.tableDefinitionPage : w.page.tableDefinitionPage;
            if (!page.leaf) {
                // May load further pages into the map during the loop. That is allowed, as adding
                // to a std::map keeps its iterators valid, and such pages are not dirty and are
                // passed over.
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

    // Whether the leaf at the end of `path` is, at every level, the tail
    // child, so that no intermediate page holds its greatest entry.
    bool lastIsUnstored(const std::vector<std::pair<quint32, size_t>>& path) {
        for (size_t d = 0; d + 1 < path.size(); ++d) {
            const WorkPage& w = load(path[d].first);
            const size_t n = childCount(w);
            if (n < 2 || path[d].second + 1 != n)
                return false;
        }
        return true;
    }

    // The first entry of a leaf not below (key, row).
    static size_t lowerBound(const WorkPage& w, const QByteArray& key, RowPointer row) {
        size_t lo = 0;
        size_t hi = entryCount(w);
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (compareEntryAt(w, mid, key, row) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // Puts the entry before entry `at` (or after the last) of a leaf read
    // from the file, when it shares the page's prefix and fits. The first
    // entry must stay; a new last entry is allowed only where no parent
    // stores it (see lastIsUnstored).
    bool insertInPlace(const WorkPage& w, size_t at, const QByteArray& key, RowPointer row) {
        // Works on the bytes as read, so a page already parsed for change or waiting to be written
        // is left to the other route.
        if (w.materialized || w.dirty || !w.page.leaf)
            return false;
        const IndexPage& p = w.page;
        // The prefix is compared with the key and row together, as the prefix on a page from disk
        // may run on into the row bytes.
        QByteArray whole = key;
        whole.append(char((row.page >> 16) & 0xFF));
        whole.append(char((row.page >> 8) & 0xFF));
        whole.append(char(row.page & 0xFF));
        whole.append(char(row.row));
        const int prefix = p.prefixLength;
        const char* area = p.raw.constData() + kIndexEntriesOffset;
        if (prefix > whole.size() || std::memcmp(whole.constData(), area, size_t(prefix)) != 0)
            return false;
        // Only the bytes after the prefix are stored, and the prefix length in the header stays as
        // it is. A new entry that does not share it all would need a new prefix for the whole
        // page, so it was refused above.
        const int length = int(whole.size()) - prefix;
        if (p.usedBytes + length > kIndexEntryArea)
            return false;
        QByteArray page = p.raw;
        char* out = page.data() + kIndexEntriesOffset;
        const int at0 = at < p.spans.size() ? p.spans[at].start : p.usedBytes;
        std::memmove(out + at0 + length, out + at0, size_t(p.usedBytes - at0));
        std::memcpy(out + at0, whole.constData() + prefix, size_t(length));
        // Ends before the new entry stay and the later ones move by its length. For ends 10, 16
        // and 22, a new entry of 7 bytes at index 1 starts at 10 and gives 10, 17, 23 and 29.
        std::vector<int> ends;
        for (size_t i = 0; i < p.spans.size(); ++i) {
            if (i == at)
                ends.push_back(at0 + length);
            ends.push_back(p.spans[i].start + p.spans[i].length + (i >= at ? length : 0));
        }
        if (at == p.spans.size())
            ends.push_back(at0 + length);
        writeInPlace(p.number, page, ends, p.usedBytes + length);
        return true;
    }

    // Takes out entry `at` (neither first nor last) of a leaf read from the file.
    bool removeInPlace(const WorkPage& w, size_t at) {
        if (w.materialized || w.dirty || !w.page.leaf)
            return false;
        const IndexPage& p = w.page;
        QByteArray page = p.raw;
        char* out = page.data() + kIndexEntriesOffset;
        const EntrySpan gone = p.spans[at];
        std::memmove(out + gone.start, out + gone.start + gone.length,
                     size_t(p.usedBytes - gone.start - gone.length));
        // The bytes freed at the end of the used area are cleared, so nothing of the moved entries
        // remains there twice.
        std::memset(out + p.usedBytes - gone.length, 0, size_t(gone.length));
        std::vector<int> ends;
        for (size_t i = 0; i < p.spans.size(); ++i) {
            // With ends 10, 16 and 22, taking out index 1 leaves 10 and 22 - 6 = 16.
            if (i != at)
                ends.push_back(p.spans[i].start + p.spans[i].length - (i > at ? gone.length : 0));
        }
        writeInPlace(p.number, page, ends, p.usedBytes - gone.length);
        return true;
    }

    // Writes at once, without commit. That suffices because an in-place change affects neither
    // links nor parents. Header fields other than the free space are kept as read.
    void writeInPlace(quint32 number, QByteArray& page, const std::vector<int>& ends, int used) {
        uchar* bitmap = reinterpret_cast<uchar*>(page.data()) + kIndexBitmapOffset;
        std::memset(bitmap, 0, kIndexBitmapSize);
        for (int end : ends)
            bitmap[end / 8] |= uchar(1u << (end % 8));
        const quint16 free = quint16(kIndexEntryArea - used);
        page[2] = char(free & 0xFF);
        page[3] = char(free >> 8);
        store_.writePage(number, page);
    }

    // Position in the leaf of the entry being inserted. It must be set before settle, since a leaf
    // split uses it to choose the division point and adjusts it if the entry stays in the old
    // page.
    size_t lastTouched_ = 0;

  private:
    PageStore& store_;
    const RealIndexSchema& desc_;
    std::map<quint32, WorkPage> pages_;
};

}  // namespace

bool indexEntryLess(const IndexEntry& a, const IndexEntry& b) {
    return compareEntries(a.key, a.row, b.key, b.row) < 0;
}

IndexTree::IndexTree(PageStore& store, const RealIndexSchema& desc) : store_(store), desc_(desc) {}

std::vector<RowPointer> IndexTree::find(const QByteArray& key) {
    Work work(store_, desc_);
    // Row 0 of page 0 is the lowest row pointer, so the search ends at or before the first entry
    // with this key, whatever its row.
    auto path = work.descend(key, RowPointer{0, 0});
    std::vector<RowPointer> rows;
    quint32 number = path.back().first;
    std::set<quint32> seen;
    bool first = true;
    // Equal keys may run over several leaves, so the walk follows the links until another key
    // appears. Leaves already visited are remembered, and meeting one again ends the walk.
    while (number != 0 && seen.insert(number).second) {
        WorkPage& w = work.load(number);
        const size_t n = Work::entryCount(w);
        size_t i = 0;
        if (first) {
            size_t hi = n;
            while (i < hi) {
                const size_t mid = (i + hi) / 2;
                if (Work::compareEntryAt(w, mid, key, RowPointer{0, 0}) < 0)
                    i = mid + 1;
                else
                    hi = mid;
            }
            // On later leaves the run continues from their first entry, so no search is needed
            // there.
            first = false;
        }
        for (; i < n; ++i) {
            RowPointer row;
            if (!Work::entryHasKey(w, i, key, row))
                return rows;
            rows.push_back(row);
        }
        number = w.page.next;
    }
    return rows;
}

bool IndexTree::insert(const QByteArray& key, RowPointer row) {
    if (key.size() > kMaxIndexKeyBytes || key.isEmpty())
        throw JetError(QStringLiteral("%1: a key of %2 bytes cannot be an entry")
                           .arg(indexLabel(store_, desc_))
                           .arg(key.size()));
    // An entry has three bytes for the row's page.
    if (row.page > 0xFFFFFF)
        throw JetError(QStringLiteral("%1: row page %2 does not fit an index entry")
                           .arg(indexLabel(store_, desc_))
                           .arg(row.page));
    Work work(store_, desc_);
    auto path = work.descend(key, row);
    WorkPage& leaf = work.load(path.back().first);
    const size_t n = Work::entryCount(leaf);
    const size_t at = Work::lowerBound(leaf, key, row);
    // The row is part of the entry, so the same key for another row is allowed at this point; only
    // the same pair is refused.
    if (at < n && Work::compareEntryAt(leaf, at, key, row) == 0)
        throw JetError(QStringLiteral("%1: the entry for row %2:%3 is already there")
                           .arg(indexLabel(store_, desc_))
                           .arg(row.page)
                           .arg(row.row));
    // Entries with the same key sit right before or after the new one,
    // possibly on the neighbouring leaf.
    std::optional<RowPointer> same;
    RowPointer r;
    if (at > 0 && Work::entryHasKey(leaf, at - 1, key, r))
        same = r;
    if (at < n && Work::entryHasKey(leaf, at, key, r))
        same = r;
    for (bool before : {true, false}) {
        // A neighbour within this leaf has already been compared. The next leaf matters only at
        // the edge where the new entry would stand.
        if ((before && at > 0) || (!before && at < n))
            continue;
        std::set<quint32> seen{leaf.page.number};
        quint32 next = before ? leaf.page.prev : leaf.page.next;
        while (next != 0 && seen.insert(next).second) {
            WorkPage& w = work.load(next);
            const size_t count = Work::entryCount(w);
            // An empty leaf says nothing about the key, so the walk goes past it to the nearest
            // entry.
            if (count == 0) {
                next = before ? w.page.prev : w.page.next;
                continue;
            }
            if (Work::entryHasKey(w, before ? count - 1 : 0, key, r))
                same = r;
            break;
        }
    }
    // Tested before any change is made. Keys whose columns are all NULL may repeat even in a
    // unique index.
    if (same && desc_.unique() && !indexKeyIsNull(desc_, key))
        throw JetError(QStringLiteral("%1: the key is already in this unique index (row %2:%3)")
                           .arg(indexLabel(store_, desc_))
                           .arg(same->page)
                           .arg(same->row));
    // Inside a page with room, the entry goes in place; otherwise the page
    // is rebuilt (and split, and its parents told).
    const bool inPlace =
        at > 0 && (at < n || work.lastIsUnstored(path)) && work.insertInPlace(leaf, at, key, row);
    // The first position needs a rebuild because that entry is stored whole and carries the
    // prefix. A new last entry needs one where a parent stores the leaf's maximum, which would
    // become too low and misdirect later searches.
    if (!inPlace) {
        // This is the same page as the one searched above, now with its entries parsed. Their
        // order is unchanged, so the position found there still holds.
        WorkPage& target = work.edit(path.back().first);
        target.page.entries.insert(target.page.entries.begin() + at, asEntry(key, row));
        work.lastTouched_ = at;
        work.settle(path, path.size() - 1, at + 1 == target.page.entries.size());
        work.commit();
    }
    // False tells the caller that the key was already present for another row.
    return !same.has_value();
}

bool IndexTree::remove(const QByteArray& key, RowPointer row) {
    Work work(store_, desc_);
    auto path = work.descend(key, row);
    WorkPage& view = work.load(path.back().first);
    const size_t n = Work::entryCount(view);
    const size_t at = Work::lowerBound(view, key, row);
    // Key and row must both match. Otherwise nothing has been changed and there is nothing to
    // write.
    if (at >= n || Work::compareEntryAt(view, at, key, row) != 0)
        return false;
    if (at > 0 && at + 1 < n && work.removeInPlace(view, at))
        return true;
    WorkPage& leaf = work.edit(path.back().first);
    leaf.page.entries.erase(leaf.page.entries.begin() + at);
    if (leaf.page.entries.empty()) {
        work.unlinkEmpty(path, path.size() - 1, released_);
    } else {
        // After the erase, a position equal to the number of entries means that the greatest one
        // was taken out, and the parents must learn the new maximum.
        work.settle(path, path.size() - 1, at == leaf.page.entries.size());
    }
    work.commit();
    return true;
}

// All links are 0 and the whole entry area of 3616 bytes is recorded as free.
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
