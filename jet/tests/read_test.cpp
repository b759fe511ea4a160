// Every Access-made file reads as mdb-export reads it; the engine refuses the
// formats it does not handle, and never crashes on damaged files.
#include "jet/engine.h"
#include "jet_test_support.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tellavo::jet;
using namespace tellavo::jet::test;

namespace {

bool closeNumbers(const QString& a, const QString& b) {
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    return okA && okB && std::fabs(x - y) <= 1e-4 * std::max(1.0, std::fabs(x));
}

class SharedFileTest : public ::testing::TestWithParam<QString> {};

TEST_P(SharedFileTest, ReadsTheSameTablesColumnsAndValuesAsMdbExport) {
    const QString file = sharedJet(GetParam());
    if (file.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(file);
    QStringList tables = db->tableNames();
    tables << QStringLiteral("MSysObjects");
    for (const QString& t : tables) {
        SCOPED_TRACE(t.toStdString());
        // Readers differ in the order they visit moved rows: compare sorted.
        auto expected = mdbExport(file, t);
        const auto cols = db->columns(t);
        auto ours = engineRows(*db, t);
        std::sort(expected.begin(), expected.end());
        std::sort(ours.begin(), ours.end());
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t r = 0; r < ours.size(); ++r) {
            ASSERT_EQ(ours[r].size(), expected[r].size()) << "row " << r;
            for (qsizetype c = 0; c < ours[r].size(); ++c) {
                const ColumnType ty = cols[c].type;
                if (ty == ColumnType::Single || ty == ColumnType::Double ||
                    ty == ColumnType::Currency) {
                    EXPECT_TRUE(ours[r][c] == expected[r][c] ||
                                closeNumbers(ours[r][c], expected[r][c]))
                        << "row " << r << " column " << cols[c].name.toStdString() << ": "
                        << ours[r][c].toStdString() << " vs " << expected[r][c].toStdString();
                } else if (ty == ColumnType::DateTime && ours[r][c] != expected[r][c]) {
                    // Readers round the stored fraction of a day to seconds differently.
                    const auto fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
                    const auto a = QDateTime::fromString(ours[r][c], fmt),
                               b = QDateTime::fromString(expected[r][c], fmt);
                    EXPECT_LE(std::llabs(a.secsTo(b)), 1)
                        << ours[r][c].toStdString() << " vs " << expected[r][c].toStdString();
                } else if (ty == ColumnType::Ole || ty == ColumnType::Binary) {
                    EXPECT_EQ(ours[r][c].toUpper().toStdString(),
                              expected[r][c].toUpper().toStdString())
                        << "row " << r << " column " << cols[c].name.toStdString();
                } else {
                    EXPECT_EQ(ours[r][c].toStdString(), expected[r][c].toStdString())
                        << "row " << r << " column " << cols[c].name.toStdString();
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AccessMade, SharedFileTest,
                         ::testing::Values(QStringLiteral("generated-Patron-V2000.mdb"),
                                           QStringLiteral("generated-Patron-V2003.mdb"),
                                           QStringLiteral("generated-Patron-mutated-3003rows.mdb"),
                                           QStringLiteral("jackcess-compIndexTestV2000.mdb"),
                                           QStringLiteral("jackcess-empty-V2000.mdb"),
                                           QStringLiteral("jackcess-empty-V2003.mdb"),
                                           QStringLiteral("jackcess-indexTestV2000.mdb"),
                                           QStringLiteral("jackcess-overflowTestV2000.mdb"),
                                           QStringLiteral("jackcess-testUnicodeCompV2003.mdb"),
                                           QStringLiteral("jackcess-testV2000.mdb")),
                         [](const auto& info) {
                             QString n = QFileInfo(info.param).completeBaseName();
                             n.replace(QLatin1Char('-'), QLatin1Char('_'));
                             return n.toStdString();
                         });

// A file whose page 0 is altered in one place.
struct HeaderCase {
    const char* name;
    int offset;
    QByteArray bytes;
    bool masked;  // the offset lies in the RC4-masked area
    const char* reason;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name << ": bytes " << c.bytes.toHex(' ').toStdString() << " at 0x" << std::hex
        << c.offset << std::dec << (c.masked ? " (masked area)" : "") << " give \"" << c.reason
        << "\"";
}

class HeaderRefusalTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRefusalTest, OpenRefusesNamingTheReason) {
    const QString src = sharedJet(QStringLiteral("generated-Patron-V2000.mdb"));
    if (src.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.mdb"));
    QFile::copy(src, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray page = f.read(kPageSize);
    const HeaderCase& c = GetParam();
    if (c.masked) {
        page = unmaskHeader(page);
        page.replace(c.offset, c.bytes.size(), c.bytes);
        page = unmaskHeader(page);
    } else {
        page.replace(c.offset, c.bytes.size(), c.bytes);
    }
    f.seek(0);
    f.write(page);
    f.close();
    const QByteArray before = fileHash(path);
    try {
        Database::open(path);
        FAIL() << "opened";
    } catch (const JetError& e) {
        EXPECT_NE(e.text().indexOf(QLatin1String(c.reason)), -1) << e.what();
        EXPECT_NE(e.text().indexOf(path), -1) << e.what();
    }
    EXPECT_EQ(fileHash(path), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderRefusalTest,
                         ::testing::Values(HeaderCase{.name = "Jet3",
                                                      .offset = 0x14,
                                                      .bytes = QByteArray(1, '\0'),
                                                      .masked = false,
                                                      .reason = "Access 97"},
                                           HeaderCase{.name = "Accdb",
                                                      .offset = 4,
                                                      .bytes = QByteArray("Standard ACE DB"),
                                                      .masked = false,
                                                      .reason = ".accdb"},
                                           HeaderCase{.name = "Encrypted",
                                                      .offset = 0x3E,
                                                      .bytes = QByteArray("\x11\x22\x33\x44", 4),
                                                      .masked = true,
                                                      .reason = "encrypted"},
                                           HeaderCase{.name = "Password",
                                                      .offset = 0x42,
                                                      .bytes = QByteArray("\x55\x66", 2),
                                                      .masked = true,
                                                      .reason = "password"},
                                           HeaderCase{.name = "NotJet",
                                                      .offset = 0,
                                                      .bytes = QByteArray("GIF89a"),
                                                      .masked = false,
                                                      .reason = "not an Access database"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedFileTest, AnAbsurdStoredRowCountIsOnlyAHint) {
    const QString src = sharedJet(QStringLiteral("generated-Patron-V2000.mdb"));
    if (src.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.mdb"));
    QFile::copy(src, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    quint32 tdef = 0;
    {
        auto db = Database::open(path);
        tdef = static_cast<Engine&>(*db).table(QStringLiteral("Details")).schema.page;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(qint64(tdef) * kPageSize + 16);
    f.write(QByteArray(4, char(0xFF)));
    f.close();
    EXPECT_EQ(Database::open(path)->readAll(QStringLiteral("Details")).rows.size(), 3u);
    const CheckReport r = checkDatabase(path);
    EXPECT_NE(r.faults.join(QLatin1Char('\n')).indexOf(QLatin1String("counts 4294967295 rows")), -1)
        << r.faults.join(QLatin1Char('\n')).toStdString();
}

TEST(DamagedFileTest, ARowOffsetPastThePageEndIsAnError) {
    const QString src = sharedJet(QStringLiteral("generated-Patron-V2000.mdb"));
    if (src.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.mdb"));
    QFile::copy(src, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    UsageMapRef freeMap;
    {
        auto db = Database::open(path);
        freeMap = static_cast<Engine&>(*db).table(QStringLiteral("Details")).schema.freePages;
    }
    ASSERT_GT(freeMap.row, 0);
    // The row before the free-space map claims to start past the page end.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(qint64(freeMap.page) * kPageSize + 14 + 2 * (freeMap.row - 1));
    f.write(QByteArray("\xf0\x1f", 2));
    f.close();
    const CheckReport r = checkDatabase(path);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.faults.join(QLatin1Char('\n')).indexOf(QLatin1String("usage map row")), -1)
        << r.faults.join(QLatin1Char('\n')).toStdString();
}

TEST(DamagedFileTest, TruncatedAndGarbageFilesGiveErrorsNotCrashes) {
    const QString src = sharedJet(QStringLiteral("jackcess-testV2000.mdb"));
    if (src.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    QFile in(src);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray whole = in.readAll();
    QTemporaryDir dir;
    quint32 seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int errors = 0;
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes = whole;
        if (round % 3 == 0)
            bytes.truncate(int(rnd() % quint32(whole.size())));
        for (int k = 0; k < 40; ++k)
            bytes[int(rnd() % quint32(bytes.size() ? bytes.size() : 1))] = char(rnd());
        const QString path = dir.filePath(QStringLiteral("d%1.mdb").arg(round));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        try {
            auto db = Database::open(path);
            for (const QString& t : db->tableNames())
                db->readAll(t);
            (void)checkDatabase(path);
        } catch (const JetError&) {
            ++errors;
        }
    }
    SUCCEED() << errors << " of 60 damaged files refused";
}

}  // namespace
