// The index pages of Access-made files: encoding each row's values gives
// exactly the keys Access wrote, the key audit finds those keys sound, every
// index passes the check of its pages, and a stale key is flagged.
#include "jet/index/index.h"
#include "jet/index/tests/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>

namespace tellavo::jet {
namespace {

using test::Export;
using test::MemoryPageStore;
using test::TableIndexes;

QStringList tablesOf(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), file});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The value of an exported field as the engine hands it to the index code.
QVariant valueOf(ColumnType type, const QString& text) {
    if (text.isNull())
        return QVariant();
    switch (type) {
        case ColumnType::Text:
        case ColumnType::Memo:
            return text;
        case ColumnType::Boolean:
            return text != QStringLiteral("0");
        case ColumnType::Byte:
        case ColumnType::Integer:
        case ColumnType::LongInteger:
            return text.toInt();
        default:
            return QVariant();
    }
}

bool comparable(const RealIndexSchema& desc) {
    for (const IndexColumnSchema& c : desc.columns) {
        switch (c.type) {
            case ColumnType::Text:
            case ColumnType::Memo:
            case ColumnType::Boolean:
            case ColumnType::Byte:
            case ColumnType::Integer:
            case ColumnType::LongInteger:
                break;
            default:
                return false;
        }
    }
    return !desc.columns.empty();
}

struct FileCase {
    const char* file;
    int comparedIndexes;  // real indexes of the user tables
    int textKeys;         // entries of those indexes with a text column
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.file << ": " << c.comparedIndexes << " indexes compared, " << c.textKeys
        << " text keys";
}

class AccessIndexKeys : public ::testing::TestWithParam<FileCase> {};

TEST_P(AccessIndexKeys, EncodedRowsGiveTheKeysAccessWrote) {
    const QString file = test::sharedJet(QString::fromLatin1(GetParam().file));
    if (file.isEmpty())
        GTEST_SKIP() << "sample files absent";
    MemoryPageStore store = MemoryPageStore::fromFile(file);
    const std::vector<TableIndexes> tables = test::readTableDefinitions(store);
    int compared = 0;
    int textKeys = 0;
    for (const QString& name : tablesOf(file)) {
        const Export rows = test::mdbExport(file, name);
        const TableIndexes* table = test::findTableNamed(tables, file, name);
        ASSERT_NE(table, nullptr) << name.toStdString();
        for (const RealIndexSchema& desc : table->indexes) {
            if (!comparable(desc))
                continue;
            std::vector<QByteArray> fromRows;
            std::vector<std::vector<QVariant>> rowValues;
            for (const QStringList& row : rows.rows) {
                std::vector<QVariant> values;
                for (const IndexColumnSchema& c : desc.columns) {
                    const QString column = table->columnByNumber.at(c.columnNumber);
                    values.push_back(valueOf(c.type, row.at(rows.columns.indexOf(column))));
                }
                if (!indexHoldsRow(desc, values))
                    continue;
                fromRows.push_back(encodeIndexKey(desc, values));
                rowValues.push_back(values);
            }
            std::vector<QByteArray> fromPages;
            for (const IndexEntry& e : IndexTree(store, desc).entries())
                fromPages.push_back(e.key);
            // The audit reads each key Access wrote against the row whose
            // values give it, without the encoder.
            for (size_t i = 0; i < fromRows.size(); ++i) {
                if (std::find(fromPages.begin(), fromPages.end(), fromRows[i]) != fromPages.end()) {
                    EXPECT_EQ(auditIndexKey(desc, rowValues[i], fromRows[i]), QStringList())
                        << name.toStdString() << " index " << desc.number << ": "
                        << fromRows[i].toHex(' ').toStdString();
                }
            }
            std::sort(fromRows.begin(), fromRows.end());
            std::sort(fromPages.begin(), fromPages.end());
            EXPECT_EQ(fromRows, fromPages) << name.toStdString() << " index " << desc.number;
            const bool text = std::any_of(desc.columns.begin(), desc.columns.end(), [](auto& c) {
                return c.type == ColumnType::Text || c.type == ColumnType::Memo;
            });
            if (text)
                textKeys += int(fromPages.size());
            ++compared;
        }
    }
    EXPECT_EQ(compared, GetParam().comparedIndexes);
    EXPECT_EQ(textKeys, GetParam().textKeys);
    std::printf("%s: %d indexes, %d text keys as Access wrote them\n", GetParam().file, compared,
                textKeys);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AccessIndexKeys,
    ::testing::Values(FileCase{"jackcess-testV2000.mdb", 9, 4},
                      FileCase{"jackcess-indexTestV2000.mdb", 8, 0},
                      FileCase{"jackcess-compIndexTestV2000.mdb", 1, 0},
                      FileCase{"jackcess-testUnicodeCompV2003.mdb", 2, 8},
                      FileCase{"jackcess-fixedTextTestV2000.mdb", 5, 8},
                      FileCase{"jackcess-test2V2000.mdb", 2, 1},
                      FileCase{"jackcess-testIndexPropertiesV2000.mdb", 12, 79},
                      FileCase{"jackcess-bigIndexTestV2000.mdb", 1, 0},
                      FileCase{"jackcess-indexCursorTestV2000.mdb", 1, 0},
                      // Made by the same library from Access's templates.
                      FileCase{"generated-Patron-V2000.mdb", 2, 3},
                      FileCase{"generated-Patron-V2003.mdb", 2, 3},
                      FileCase{"generated-Patron-mutated-3003rows.mdb", 2, 3003}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        std::string n = info.param.file;
        n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return !std::isalnum(uchar(c)); }),
                n.end());
        return n;
    });

class AccessIndexPages : public ::testing::TestWithParam<const char*> {};

// Every real index of the file, system tables included, reads back as a
// well-formed tree.
TEST_P(AccessIndexPages, EveryIndexPassesVerify) {
    const QString file = test::sharedJet(QString::fromLatin1(GetParam()));
    if (file.isEmpty())
        GTEST_SKIP() << "sample files absent";
    MemoryPageStore store = MemoryPageStore::fromFile(file);
    int checked = 0;
    for (const TableIndexes& table : test::readTableDefinitions(store)) {
        for (const RealIndexSchema& desc : table.indexes) {
            IndexTree tree(store, desc);
            const std::vector<IndexEntry> entries = tree.entries();
            EXPECT_EQ(tree.check(entries), QStringList())
                << "table definition " << table.definitionPage << " index " << desc.number;
            ++checked;
        }
    }
    EXPECT_GT(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AccessIndexPages,
    ::testing::Values("jackcess-testV2000.mdb", "jackcess-indexTestV2000.mdb",
                      "jackcess-compIndexTestV2000.mdb", "jackcess-overflowTestV2000.mdb",
                      "jackcess-testUnicodeCompV2003.mdb", "jackcess-fixedTextTestV2000.mdb",
                      "jackcess-test2V2000.mdb", "jackcess-testIndexPropertiesV2000.mdb",
                      "jackcess-empty-V2000.mdb", "jackcess-empty-V2003.mdb",
                      "generated-Patron-V2000.mdb", "generated-Patron-V2003.mdb",
                      "generated-Patron-mutated-3003rows.mdb"));

// The card table's field1 entries as the rows say they should be: each row's
// pointer comes from the primary key index (keyed by ID), its value from
// mdb-export.
struct CardIndexes {
    const RealIndexSchema* id = nullptr;
    const RealIndexSchema* field1 = nullptr;
    std::vector<IndexEntry> expectedField1;
};

CardIndexes cardIndexes(MemoryPageStore& store, const std::vector<TableIndexes>& tables,
                        const QString& file) {
    const Export rows = test::mdbExport(file, QStringLiteral("Details"));
    const TableIndexes* table = test::findTable(tables, rows.columns, rows.rows.size());
    CardIndexes out;
    if (!table)
        return out;
    for (const RealIndexSchema& desc : table->indexes) {
        if (desc.columns.size() != 1)
            continue;
        const QString column = table->columnByNumber.at(desc.columns[0].columnNumber);
        if (column == QStringLiteral("ID"))
            out.id = &desc;
        if (column == QStringLiteral("field1"))
            out.field1 = &desc;
    }
    if (!out.id || !out.field1)
        return out;
    std::map<int, RowPointer> rowOfId;
    for (const IndexEntry& e : IndexTree(store, *out.id).entries()) {
        const quint32 biased = (quint32(quint8(e.key[1])) << 24) |
                               (quint32(quint8(e.key[2])) << 16) |
                               (quint32(quint8(e.key[3])) << 8) | quint8(e.key[4]);
        rowOfId[int(biased ^ 0x80000000u)] = e.row;
    }
    const qsizetype idAt = rows.columns.indexOf(QStringLiteral("ID"));
    const qsizetype field1At = rows.columns.indexOf(QStringLiteral("field1"));
    for (const QStringList& row : rows.rows) {
        const QVariant value = row[field1At].isNull() ? QVariant() : QVariant(row[field1At]);
        out.expectedField1.push_back(
            {encodeIndexKey(*out.field1, {value}), rowOfId.at(row[idAt].toInt())});
    }
    return out;
}

struct CardCase {
    const char* file;
    bool stale;
};

void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.file << (c.stale ? " (field1 index stale)" : "");
}

class CardField1Index : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardField1Index, VerifyAgainstTheRows) {
    const QString file = test::sharedJet(QString::fromLatin1(GetParam().file));
    if (file.isEmpty())
        GTEST_SKIP() << "sample files absent";
    MemoryPageStore store = MemoryPageStore::fromFile(file);
    const auto tables = test::readTableDefinitions(store);
    const CardIndexes card = cardIndexes(store, tables, file);
    ASSERT_TRUE(card.id && card.field1);
    const QStringList faults = IndexTree(store, *card.field1).check(card.expectedField1);
    if (!GetParam().stale) {
        EXPECT_EQ(faults, QStringList());
        return;
    }
    // "Smith" became "Smyth" in the row only: the new key is missing and the
    // old one has no row.
    const QString smyth =
        QString::fromLatin1(encodeIndexKey(*card.field1, {QStringLiteral("Smyth")}).toHex(' '));
    const QString smith =
        QString::fromLatin1(encodeIndexKey(*card.field1, {QStringLiteral("Smith")}).toHex(' '));
    ASSERT_EQ(faults.size(), 2) << faults.join(u'\n').toStdString();
    const QString all = faults.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("entry key %1 row 28:0 is missing").arg(smyth)))
        << all.toStdString();
    EXPECT_TRUE(
        all.contains(QStringLiteral("entry key %1 row 28:0 is there but no row has it").arg(smith)))
        << all.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, CardField1Index,
                         ::testing::Values(CardCase{"generated-Patron-V2000.mdb", false},
                                           CardCase{"generated-Patron-mutated-3003rows.mdb", false},
                                           CardCase{"negative-stale-field1-index.mdb", true}),
                         [](const ::testing::TestParamInfo<CardCase>& info) {
                             std::string n = info.param.file;
                             n.erase(std::remove_if(n.begin(), n.end(),
                                                    [](char c) { return !std::isalnum(uchar(c)); }),
                                     n.end());
                             return n;
                         });

// Writing into an index Access-made pages hold: the 27-page field1 index
// takes new keys and loses old ones, and stays a valid tree.
TEST(CardField1Index, AccessMadeTreeTakesInsertsAndRemovals) {
    const QString file = test::sharedJet(QStringLiteral("generated-Patron-mutated-3003rows.mdb"));
    if (file.isEmpty())
        GTEST_SKIP() << "sample files absent";
    MemoryPageStore store = MemoryPageStore::fromFile(file);
    const auto tables = test::readTableDefinitions(store);
    CardIndexes card = cardIndexes(store, tables, file);
    ASSERT_TRUE(card.id && card.field1);
    IndexTree tree(store, *card.field1);
    std::vector<IndexEntry> expected = card.expectedField1;
    for (int i = 0; i < 600; ++i) {
        const IndexEntry e = expected[size_t(i) * 4];
        ASSERT_TRUE(tree.remove(e.key, e.row));
    }
    for (int i = 599; i >= 0; --i)
        expected.erase(expected.begin() + i * 4);
    for (int i = 0; i < 1500; ++i) {
        const QString name = QStringLiteral("Name%1 O'Neil-%2").arg((i * 7919) % 1500).arg(i);
        const IndexEntry e{encodeIndexKey(*card.field1, {name}),
                           RowPointer{quint32(4000 + i / 50), quint8(i % 50)}};
        tree.insert(e.key, e.row);
        expected.push_back(e);
    }
    EXPECT_EQ(tree.check(expected), QStringList());
    std::vector<IndexEntry> sorted = expected;
    std::sort(sorted.begin(), sorted.end(), indexEntryLess);
    EXPECT_EQ(tree.entries(), sorted);
}

}  // namespace
}  // namespace tellavo::jet

namespace tellavo::jet {
namespace {

// The descending long index of the 512-row file: an intermediate root over a
// prefix-compressed leaf. New keys go into Access's pages (in place and by
// splits), old ones come out, and the tree stays valid.
TEST(AccessIndexWrites, PrefixCompressedDescendingIndexTakesChanges) {
    const QString file = test::sharedJet(QStringLiteral("jackcess-compIndexTestV2000.mdb"));
    if (file.isEmpty())
        GTEST_SKIP() << "sample files absent";
    MemoryPageStore store = MemoryPageStore::fromFile(file);
    const auto tables = test::readTableDefinitions(store);
    const TableIndexes* table = nullptr;
    for (const TableIndexes& t : tables)
        if (t.columnNames.contains(QStringLiteral("CD_AGENTE")))
            table = &t;
    ASSERT_NE(table, nullptr);
    const RealIndexSchema* desc = nullptr;
    for (const RealIndexSchema& s : table->indexes)
        if (s.columns.size() == 1 && !s.columns[0].ascending)
            desc = &s;
    ASSERT_NE(desc, nullptr);
    IndexTree tree(store, *desc);
    std::vector<IndexEntry> expected = tree.entries();
    ASSERT_EQ(expected.size(), 512u);
    for (size_t i = 1; i < expected.size(); i += 5)
        ASSERT_TRUE(tree.remove(expected[i].key, expected[i].row));
    std::vector<IndexEntry> kept;
    for (size_t i = 0; i < expected.size(); ++i)
        if (i % 5 != 1)
            kept.push_back(expected[i]);
    for (int i = 0; i < 2000; ++i) {
        const IndexEntry e{encodeIndexKey(*desc, {(i * 7919) % 100000 - 50000}),
                           RowPointer{quint32(900 + i / 100), quint8(i % 100)}};
        tree.insert(e.key, e.row);
        kept.push_back(e);
    }
    EXPECT_EQ(tree.check(kept), QStringList());
    std::sort(kept.begin(), kept.end(), indexEntryLess);
    EXPECT_EQ(tree.entries(), kept);
}

}  // namespace
}  // namespace tellavo::jet
