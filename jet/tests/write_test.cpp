// Writes: new files, inserts, growing updates, Yes/No and NULL changes, page
// splits and thousands of rows; after each the file passes the checker and
// reads back the same in mdb-export and in the npm mdb-reader. Refusals leave
// the file byte-identical.
#include "jet/engine.h"
#include "jet/index/index.h"
#include "jet/patron.h"
#include "jet_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tellavo::jet;
using namespace tellavo::jet::test;

namespace {

std::vector<std::pair<QString, QVariant>> student(int i, int width = 8) {
    std::vector<std::pair<QString, QVariant>> v;
    v.emplace_back(QStringLiteral("field1"), QStringLiteral("S%1").arg(i));
    v.emplace_back(QStringLiteral("field2"),
                   QStringLiteral("Surname%1").arg(i).leftJustified(width, u'x'));
    v.emplace_back(QStringLiteral("field3"), QStringLiteral("Given  "));
    v.emplace_back(QStringLiteral("field9"), QStringLiteral("%1").arg(10000000 + i));
    v.emplace_back(QStringLiteral("PhotoConsent"), i % 2 == 0);
    v.emplace_back(QStringLiteral("ParentConsent"), true);
    return v;
}

// The file as both outside readers see it, against the engine.
void expectReadersAgree(const QString& path, const QString& table) {
    auto db = Database::open(path);
    auto ours = engineRows(*db, table);
    auto exported = mdbExport(path, table);
    std::sort(ours.begin(), ours.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(ours, exported) << "mdb-export disagrees";
    bool available = false;
    auto viaNode = mdbReaderDump(path, table, &available);
    if (available) {
        std::sort(viaNode.begin(), viaNode.end());
        EXPECT_EQ(ours, viaNode) << "mdb-reader disagrees";
    }
}

void expectSound(const QString& path) {
    const CheckReport r = checkDatabase(path);
    EXPECT_TRUE(r.ok()) << r.faults.join(QLatin1Char('\n')).toStdString();
}

class PatronFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Patron.mdb"));
        db = createPatronDatabase(path);
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Database> db;
};

TEST_F(PatronFile, NewFileHoldsAnEmptyDetailsTableOthersCanRead) {
    EXPECT_EQ(db->tableNames(), QStringList{QStringLiteral("Details")});
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), 0u);
    expectSound(path);
    expectReadersAgree(path, QStringLiteral("Details"));
    expectReadersAgree(path, QStringLiteral("MSysObjects"));
}

TEST_F(PatronFile, InsertGivesAutoNumbersAndDefaults) {
    auto row = db->insertRow(QStringLiteral("Details"), student(1));
    EXPECT_EQ(row[0].toInt(), 1);
    EXPECT_EQ(row[1].toString(), QStringLiteral("S1"));
    EXPECT_FALSE(row[10].isValid());     // field10 not given: NULL
    EXPECT_EQ(row[13].toBool(), false);  // queued not given: No
    row = db->insertRow(QStringLiteral("Details"), student(2));
    EXPECT_EQ(row[0].toInt(), 2);
    expectSound(path);
    expectReadersAgree(path, QStringLiteral("Details"));
}

TEST_F(PatronFile, ThousandsOfRowsAndGrowingUpdatesStaySound) {
    for (int i = 0; i < 3000; ++i)
        db->insertRow(QStringLiteral("Details"), student(i));
    // Grow rows out of their pages, flip Yes/No, set and clear text.
    for (int i = 0; i < 3000; i += 3) {
        const QString big = QString(200, QChar(u'a' + i % 26));
        EXPECT_EQ(db->execute(QStringLiteral(
                                  "update Details set field2 = '%1', field5 = '%1', field6 = '%1', "
                                  "PhotoConsent = yes, queued = -1 where field1 = 's%2'")
                                  .arg(big)
                                  .arg(i)),
                  1);
    }
    for (int i = 1; i < 3000; i += 7)
        EXPECT_EQ(db->execute(
                      QStringLiteral(
                          "update details set FIELD3 = 'O''Neil', queued = no where Field9 = '%1'")
                          .arg(10000000 + i)),
                  1);
    // Re-key: the indexed column itself changes.
    EXPECT_EQ(
        db->execute(QStringLiteral("update Details set field1 = 'NEW5' where field9 = '10000005'")),
        1);
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'new5'")),
              1);
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'S5'")),
              0);
    db.reset();
    expectSound(path);
    expectReadersAgree(path, QStringLiteral("Details"));
    auto again = Database::open(path);
    const RowSet rs = again->readAll(QStringLiteral("Details"));
    ASSERT_EQ(rs.rows.size(), 3000u);
}

TEST_F(PatronFile, RefusalsLeaveTheFileByteIdentical) {
    for (int i = 0; i < 20; ++i)
        db->insertRow(QStringLiteral("Details"), student(i));
    const QByteArray before = fileHash(path);
    struct Case {
        std::vector<std::pair<QString, QVariant>> values;
        const char* reason;
    };
    const std::vector<Case> inserts = {
        {{{QStringLiteral("field1"), QString(256, u'a')}}, "longer than the column"},
        {{{QStringLiteral("field1"), 12}}, "takes text"},
        {{{QStringLiteral("queued"), QStringLiteral("yes")}}, "Yes/No"},
        {{{QStringLiteral("nosuch"), QStringLiteral("a")}}, "no column"},
        {{{QStringLiteral("ID"), 3}}, "unique"},
        {{{QStringLiteral("field1"), QStringLiteral("\u4e00")}}, "field1"},
    };
    for (const auto& c : inserts) {
        try {
            db->insertRow(QStringLiteral("Details"), c.values);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(c.reason)), -1) << e.what();
            EXPECT_NE(e.text().indexOf(path), -1) << e.what();
        }
        EXPECT_EQ(fileHash(path), before) << c.reason;
    }
    const QString statements[] = {
        QStringLiteral("update Details set field1 = '%1' where field9 = '10000003'")
            .arg(QString(300, u'z')),
        QStringLiteral("update Details set queued = 'yes' where field1 = 'S1'"),
        QStringLiteral("update Details set nosuch = 0 where field1 = 'S1'"),
        QStringLiteral("update Details set field2 = 'a' where field1 = S1"),
        QStringLiteral("update Details set field1 = 'S2' , ID = 3 where field1 = 'S1'"),
        QStringLiteral("delete from Details"),
    };
    for (const QString& s : statements) {
        EXPECT_THROW(db->execute(s), JetError) << s.toStdString();
        EXPECT_EQ(fileHash(path), before) << s.toStdString();
    }
    // The engine still works after the refusals.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'ok' where field1 = 'S1'")),
              1);
    expectSound(path);
}

}  // namespace
