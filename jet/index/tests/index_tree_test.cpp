// The index B-tree over pages in memory: inserts that split leaves and
// intermediate pages, removals, unique refusals and lookups.
#include "jet/index/index.h"
#include "jet/index/tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tellavo::jet {
namespace {

using test::MemoryPageStore;

// Stored low byte first at offset 4 of an index page: the planted 07 in the WrongTableDefinition
// case replaces this 2 and is reported as page 7.
constexpr quint32 kTableDefinition = 2;

// An empty index on one column, ready for an IndexTree. The tree works on this store, so a test
// can change store.pages_ directly and the tree sees the change.
struct Fixture {
    MemoryPageStore store;
    RealIndexSchema desc;
    Fixture(ColumnType type, bool ascending, quint8 flags = 0) {
        desc.columns.push_back({1, type, ascending});
        // With flags left at 0 a key may repeat under different rows; the unique test passes 0x01
        // instead.
        desc.flags = flags;
        desc.tableDefinitionPage = kTableDefinition;
        // The root has to be allocated first, because initialiseRoot needs its number to lay out
        // the empty leaf there.
        desc.rootPage = store.allocatePage(desc.ownedPages);
        IndexTree::initialiseRoot(store, desc.rootPage, kTableDefinition);
    }
    // Counts by the first byte of the page: 0x04 is a leaf, 0x03 an intermediate page. It looks at
    // the whole store and does not walk the tree, so it does not ask whether a page is still
    // linked.
    int pagesOfType(char type) const {
        return int(std::count_if(store.pages_.begin(), store.pages_.end(),
                                 [&](const QByteArray& p) { return p[0] == type; }));
    }
};

QString randomName(std::mt19937& rng, int length) {
    // The characters beyond plain letters make keys with more than one section: accents add extra
    // codes, and apostrophes get a record of their own. Names may also begin or end in blanks.
    static const QString letters = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ '-\u00e9\u00fc\u00f1\u00c5");
    QString s;
    for (int i = 0; i < length; ++i)
        s += letters[int(rng() % letters.size())];
    return s;
}

// Takes the vector by value, so the caller's list stays in insertion order. The order is that of
// indexEntryLess, the one entries() must list in.
std::vector<IndexEntry> sortedCopy(std::vector<IndexEntry> v) {
    std::sort(v.begin(), v.end(), indexEntryLess);
    return v;
}

// check returns one line for each fault, so an empty list means a sound tree. A fresh root is a
// leaf (0x04) and not an intermediate page without children.
TEST(IndexTree, EmptyRootIsAValidEmptyLeaf) {
    Fixture f(ColumnType::LongInteger, true);
    IndexTree tree(f.store, f.desc);
    EXPECT_TRUE(tree.entries().empty());
    EXPECT_EQ(tree.check({}), QStringList());
    EXPECT_EQ(f.store.pages_[f.desc.rootPage][0], char(0x04));
}

struct GrowthCase {
    const char* name;
    // Ordered means that the row values rise. On a descending column the index lists them the
    // other way round, so OrderedTextsDescending puts each new entry in front of the earlier ones.
    bool ordered;
    bool ascending;
    // Must be at least 4, since the test divides by count / 4. A multiple of 4 makes the last
    // check fall on the last insert: 6000 is checked after 1500, 3000, 4500 and 6000.
    int count;
    int textLength;  // 0: long integer keys
    // True demands a second intermediate page; false demands nothing either way.
    bool intermediateSplits;
};

void PrintTo(const GrowthCase& c, std::ostream* os) {
    *os << c.count << (c.ordered ? " ordered " : " random ")
        << (c.textLength ? "texts of up to " + std::to_string(c.textLength) + " characters"
                         : std::string("long integers"))
        << (c.ascending ? ", ascending" : ", descending");
}

class IndexTreeGrowth : public ::testing::TestWithParam<GrowthCase> {};

// After each batch the tree verifies and lists its entries in order; the
// root never moves and the tree grows intermediate levels.
TEST_P(IndexTreeGrowth, StaysValidThroughSplits) {
    const GrowthCase& c = GetParam();
    Fixture f(c.textLength ? ColumnType::Text : ColumnType::LongInteger, c.ascending);
    IndexTree tree(f.store, f.desc);
    std::mt19937 rng(12345);
    std::vector<IndexEntry> expected;
    for (int i = 0; i < c.count; ++i) {
        // Random cases draw this number for texts too, where it goes unused. Dropping that draw
        // would shift the generator and change every random text.
        const int n = c.ordered ? i : int(rng() % 1000000);
        // Ordered texts are zero-padded so that text order follows i: 12 becomes k000012, then x
        // up to textLength. The long tail leaves room for fewer entries on a page, which forces
        // intermediate splits. Random texts have 5 to textLength + 4 characters, so 5 to 124 for
        // 120.
        const QVariant value =
            c.textLength ? QVariant(c.ordered ? QStringLiteral("k%1")
                                                    .arg(i, 6, 10, QLatin1Char('0'))
                                                    .leftJustified(c.textLength, u'x')
                                              : randomName(rng, 5 + int(rng() % c.textLength)))
                         : QVariant(n);
        // Each i gives its own row: 401 becomes page 102, row 1. Random values can repeat, and a
        // repeated key with the same row would be refused with a JetError. Staying below 200 also
        // keeps the row number within quint8.
        const IndexEntry e{encodeIndexKey(f.desc, {value}),
                           RowPointer{quint32(100 + i / 200), quint8(i % 200)}};
        tree.insert(e.key, e.row);
        expected.push_back(e);
        if ((i + 1) % (c.count / 4) == 0) {
            // check accepts the expected entries in insertion order, while entries() has to match
            // the sorted list exactly. Both are asserted, so a broken batch stops the test before
            // later inserts bury the cause.
            ASSERT_EQ(tree.check(expected), QStringList()) << "after " << i + 1;
            ASSERT_EQ(tree.entries(), sortedCopy(expected));
        }
    }
    EXPECT_EQ(tree.rootPage(), f.desc.rootPage);
    // The root began as a leaf, so type 0x03 under the same page number shows that a root split
    // moves the contents out to other pages and turns the root itself into an intermediate page.
    EXPECT_EQ(f.store.pages_[f.desc.rootPage][0], char(0x03));
    // The root is already one page of type 0x03, so a count of 1 would mean that no intermediate
    // page had split.
    if (c.intermediateSplits) {
        EXPECT_GT(f.pagesOfType(0x03), 1) << "no intermediate page split";
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, IndexTreeGrowth,
                         ::testing::Values(GrowthCase{.name = "OrderedLongs",
                                                      .ordered = true,
                                                      .ascending = true,
                                                      .count = 20000,
                                                      .textLength = 0,
                                                      .intermediateSplits = false},
                                           GrowthCase{.name = "RandomLongsDescending",
                                                      .ordered = false,
                                                      .ascending = false,
                                                      .count = 20000,
                                                      .textLength = 0,
                                                      .intermediateSplits = false},
                                           GrowthCase{.name = "RandomTexts",
                                                      .ordered = false,
                                                      .ascending = true,
                                                      .count = 6000,
                                                      .textLength = 120,
                                                      .intermediateSplits = true},
                                           GrowthCase{.name = "OrderedTextsDescending",
                                                      .ordered = true,
                                                      .ascending = false,
                                                      .count = 6000,
                                                      .textLength = 100,
                                                      .intermediateSplits = true}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                             // The name becomes part of the test's name, so googletest wants it
                             // unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

// Guards how a leaf splits when keys arrive in order. Halving each full leaf would leave the left
// half never filled again, giving about 100 leaves where 50 suffice; the limit of 70 lies between
// the two.
TEST(IndexTree, OrderedInsertsFillLeavesNearlyFull) {
    Fixture f(ColumnType::LongInteger, true);
    IndexTree tree(f.store, f.desc);
    for (int i = 0; i < 20000; ++i)
        tree.insert(encodeIndexKey(f.desc, {i}),
                    RowPointer{quint32(100 + i / 100), quint8(i % 100)});
    // A long integer entry takes 9 bytes before prefix compression; 20000 of
    // them need about 50 full leaves.
    EXPECT_LT(f.pagesOfType(0x04), 70);
}

TEST(IndexTree, RemovalKeepsTheTreeValidDownToEmpty) {
    Fixture f(ColumnType::Text, true);
    IndexTree tree(f.store, f.desc);
    std::mt19937 rng(7);
    std::vector<IndexEntry> expected;
    for (int i = 0; i < 4000; ++i) {
        // Lengths of 20 to 99 characters spread the 4000 entries over many leaves, so the removals
        // have pages to empty. The row pairs are distinct, so names that happen to share a key
        // still make separate entries.
        const IndexEntry e{encodeIndexKey(f.desc, {randomName(rng, 20 + int(rng() % 80))}),
                           RowPointer{quint32(50 + i / 100), quint8(i % 100)}};
        tree.insert(e.key, e.row);
        expected.push_back(e);
    }
    // Entries are taken from the back below, so shuffling makes the removals strike all over the
    // tree and not in insertion order.
    std::shuffle(expected.begin(), expected.end(), rng);
    while (!expected.empty()) {
        // 4000 entries go in five batches of 700 and one of 500, with a check after each, the last
        // on an empty tree.
        const size_t batch = std::min<size_t>(expected.size(), 700);
        for (size_t i = 0; i < batch; ++i) {
            // An entry is named by key and row together. It is popped after the call because the
            // arguments refer to the vector's last element.
            ASSERT_TRUE(tree.remove(expected.back().key, expected.back().row));
            expected.pop_back();
        }
        ASSERT_EQ(tree.check(expected), QStringList()) << expected.size() << " left";
    }
    EXPECT_TRUE(tree.entries().empty());
    // Once the last entry is gone the root is an empty leaf again, on the page it started on.
    EXPECT_EQ(f.store.pages_[f.desc.rootPage][0], char(0x04));
    // The tree keeps a list of the pages it gave up as they emptied.
    EXPECT_FALSE(tree.releasedPages().empty());
    // Removing what is not there returns false and does not throw, even on an empty tree.
    EXPECT_FALSE(tree.remove(encodeIndexKey(f.desc, {QStringLiteral("gone")}), RowPointer{1, 1}));
}

TEST(IndexTree, FindReturnsEveryRowOfAKeyAcrossPages) {
    Fixture f(ColumnType::Text, true);
    IndexTree tree(f.store, f.desc);
    const QByteArray smith = encodeIndexKey(f.desc, {QStringLiteral("Smith")});
    std::vector<RowPointer> rows;
    for (int i = 0; i < 900; ++i) {
        // The pages run down from 300 to 211 while i rises, so rows arrive out of order and find
        // has to return them sorted.
        const RowPointer row{quint32(300 - i / 10), quint8(i % 10)};
        tree.insert(smith, row);
        // Neighbours with the same first letters, which find must leave out. The same row may
        // stand under two keys, since an entry is the pair.
        tree.insert(encodeIndexKey(f.desc, {QStringLiteral("Sm%1").arg(i)}), row);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    // Makes sure that the entries did spread over several leaves; on a single page the lookup
    // would prove little.
    EXPECT_GT(f.pagesOfType(0x04), 3);
    EXPECT_EQ(tree.find(smith), rows);
    // Keys ignore case, so SMITH encodes to a key that finds the rows of Smith.
    EXPECT_EQ(tree.find(encodeIndexKey(f.desc, {QStringLiteral("SMITH")})), rows);
    EXPECT_TRUE(tree.find(encodeIndexKey(f.desc, {QStringLiteral("Smyth")})).empty());
}

TEST(IndexTree, UniqueRefusalLeavesEveryPageAsItWas) {
    // Flag 0x01 makes the index unique.
    Fixture f(ColumnType::LongInteger, true, 0x01);
    IndexTree tree(f.store, f.desc);
    for (int i = 0; i < 3000; ++i)
        tree.insert(encodeIndexKey(f.desc, {i}), RowPointer{9, quint8(i % 200)});
    const std::vector<QByteArray> before = f.store.pages_;
    // The counters catch what comparing pages cannot: a page written back with the same bytes
    // still counts as a write.
    const int writes = f.store.writes;
    const int allocations = f.store.allocations;
    // Both rows are new, so the key alone causes the refusal. 1500 lies in the middle of the
    // stored keys and 2999 is the last one.
    EXPECT_THROW(tree.insert(encodeIndexKey(f.desc, {1500}), RowPointer{99, 1}), JetError);
    EXPECT_THROW(tree.insert(encodeIndexKey(f.desc, {2999}), RowPointer{99, 2}), JetError);
    EXPECT_EQ(f.store.pages_, before);
    EXPECT_EQ(f.store.writes, writes);
    EXPECT_EQ(f.store.allocations, allocations);
    // NULL keys may repeat on a unique index.
    EXPECT_TRUE(tree.insert(encodeIndexKey(f.desc, {QVariant()}), RowPointer{99, 3}));
    // False reports that the key was already present. It is not a refusal, which would throw.
    EXPECT_FALSE(tree.insert(encodeIndexKey(f.desc, {QVariant()}), RowPointer{99, 4}));
}

TEST(IndexTree, SameEntryTwiceIsRefused) {
    Fixture f(ColumnType::Text, true);
    IndexTree tree(f.store, f.desc);
    const QByteArray key = encodeIndexKey(f.desc, {QStringLiteral("Jones")});
    EXPECT_TRUE(tree.insert(key, RowPointer{5, 1}));
    // The same key with another row is accepted on this index, and false says that the key was
    // there before. Only the exact pair of key and row is refused below.
    EXPECT_FALSE(tree.insert(key, RowPointer{5, 2}));
    const int writes = f.store.writes;
    EXPECT_THROW(tree.insert(key, RowPointer{5, 1}), JetError);
    EXPECT_EQ(f.store.writes, writes);
}

TEST(IndexTree, UnknownCharacterIsRefusedBeforeAnyWrite) {
    Fixture f(ColumnType::Text, true);
    IndexTree tree(f.store, f.desc);
    tree.insert(encodeIndexKey(f.desc, {QStringLiteral("Nowak")}), RowPointer{5, 1});
    const std::vector<QByteArray> before = f.store.pages_;
    // Written out in place of EXPECT_THROW because the error's text is examined as well.
    try {
        // U+E0100, whose high surrogate (U+DB40) has no known codes.
        tree.insert(encodeIndexKey(f.desc, {QString::fromUtf16(u"W\U000E0100odarczyk")}),
                    RowPointer{5, 2});
        FAIL() << "no error";
    } catch (const JetError& e) {
        // The error names the UTF-16 unit and not the whole character: (0xE0100 - 0x10000) >> 10
        // is 0x340, and 0xD800 + 0x340 is 0xDB40.
        EXPECT_TRUE(e.text().contains(QStringLiteral("U+DB40"))) << e.text().toStdString();
    }
    EXPECT_EQ(f.store.pages_, before);
}

// Faults planted in a valid tree are each found and named.
struct FaultCase {
    const char* name;
    int offset;  // byte of the first leaf page to change
    // Has to differ from the byte a sound page holds there, or nothing is planted.
    char value;
    // A fragment to find in the joined faults; one changed byte may lead to further faults beside
    // it.
    const char* fault;
};

// The cast to quint8 keeps a byte of 0x80 or more from being printed as a sign-extended int.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << "byte " << c.offset << " of the first leaf set to 0x" << std::hex << int(quint8(c.value))
        << std::dec << " gives \"" << c.fault << "\"";
}

class IndexTreeVerify : public ::testing::TestWithParam<FaultCase> {};

TEST_P(IndexTreeVerify, FlagsPlantedFault) {
    Fixture f(ColumnType::LongInteger, true);
    IndexTree tree(f.store, f.desc);
    std::vector<IndexEntry> expected;
    for (int i = 0; i < 2000; ++i) {
        expected.push_back(
            {encodeIndexKey(f.desc, {i * 3}), RowPointer{quint32(10 + i / 100), quint8(i % 100)}});
        tree.insert(expected.back().key, expected.back().row);
    }
    // The tree must be sound first, so that any fault found later comes from the planted byte.
    ASSERT_EQ(tree.check(expected), QStringList());
    // The first leaf: the leaf that links back to nothing.
    quint32 first = 0;
    // Bytes 12 to 15 hold the link to the previous leaf, zero when there is none. Page numbers
    // start at 1 here, which leaves 0 free to mean that nothing was found.
    for (quint32 p = 1; p < f.store.pageCount(); ++p) {
        const QByteArray& page = f.store.pages_[p];
        if (page[0] == 0x04 && page.mid(12, 4) == QByteArray(4, '\0'))
            first = p;
    }
    ASSERT_NE(first, 0u);
    // Goes past the tree and straight into the stored page, so no other field is adjusted to
    // match.
    f.store.pages_[first][GetParam().offset] = GetParam().value;
    const QStringList faults = tree.check(expected);
    ASSERT_FALSE(faults.isEmpty());
    EXPECT_TRUE(faults.join(u'\n').contains(QString::fromLatin1(GetParam().fault)))
        << faults.join(u'\n').toStdString();
}

// Most cases damage the page header: its type, free space, table definition, next link or prefix
// length. ChangedKeyByte alters an entry instead, and shows up because an entry passed to check is
// no longer in the tree.
INSTANTIATE_TEST_SUITE_P(
    Faults, IndexTreeVerify,
    ::testing::Values(
        FaultCase{
            .name = "WrongPageType", .offset = 0, .value = 0x01, .fault = "is not an index page"},
        FaultCase{.name = "WrongFreeSpace", .offset = 2, .value = 0x00, .fault = "bytes are free"},
        FaultCase{.name = "WrongTableDefinition",
                  .offset = 4,
                  .value = 0x07,
                  .fault = "names table definition page 7"},
        FaultCase{
            .name = "BrokenNextLink", .offset = 16, .value = 0x01, .fault = "links on to page"},
        FaultCase{.name = "PrefixTooLong", .offset = 25, .value = 0x20, .fault = "prefix"},
        FaultCase{
            .name = "ChangedKeyByte", .offset = 480 + 4, .value = 0x7F, .fault = "is missing"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(IndexTreeVerify, LoopOfPagesIsAFaultNotAHang) {
    Fixture f(ColumnType::LongInteger, true);
    IndexTree tree(f.store, f.desc);
    for (int i = 0; i < 5000; ++i)
        tree.insert(encodeIndexKey(f.desc, {i}), RowPointer{10, quint8(i % 200)});
    // Point the root's tail at the root itself.
    QByteArray& root = f.store.pages_[f.desc.rootPage];
    // The loop needs a root with children, so the 5000 inserts must already have split it.
    ASSERT_EQ(root[0], char(0x03));
    const quint32 r = f.desc.rootPage;
    // The page number goes in low byte first: page 0x0123 would be stored as 23 01 00 00.
    root[20] = char(r & 0xFF);
    root[21] = char((r >> 8) & 0xFF);
    root[22] = 0;
    root[23] = 0;
    // The empty list does not match the 5000 stored entries, so other faults may be listed too;
    // the test looks for the one about the loop.
    EXPECT_TRUE(tree.check({}).join(u'\n').contains(QStringLiteral("reached twice")));
    EXPECT_THROW(tree.entries(), JetError);
    // 99999 sorts after every stored key, so the way down leads through the tail, back to the
    // root. The insert must throw and not descend forever.
    EXPECT_THROW(tree.insert(encodeIndexKey(f.desc, {99999}), RowPointer{11, 1}), JetError);
}

}  // namespace
}  // namespace tellavo::jet
