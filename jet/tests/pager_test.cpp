// The pager on a file Access wrote: it reads each page as the file holds it
// and nothing past its end; a statement's pages reach the file only when it
// commits, a rolled-back one changes no byte, and a commit changes only the
// pages it wrote; a statement grouped with others reaches the file with them.
#include "jet/pager.h"
#include "testing/jet/access_made.h"
#include "testing/qt_print.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tellavo::jet {
namespace {

TEST(Pager, ReadsEveryPageOfAnAccessFileAsTheFileHoldsItAndNonePastItsEnd) {
    int files = 0;
    for (const QString& name : testing::kAccessMadeFiles) {
        const QString file = testing::sharedJet(name);
        if (file.isEmpty())
            continue;
        ++files;
        SCOPED_TRACE(name.toStdString());
        const auto pages = testing::filePages(file);
        Pager pager(file);
        ASSERT_EQ(pager.pageCount(), pages.size());
        EXPECT_EQ(QFileInfo(file).size(), qint64(pages.size()) * kPageSize);
        for (quint32 p = 0; p < pager.pageCount(); ++p)
            ASSERT_EQ(pager.readPage(p), pages[p]) << "page " << p;
        try {
            (void)pager.readPage(pager.pageCount());
            ADD_FAILURE() << "a page past the end was read";
        } catch (const JetError& e) {
            EXPECT_TRUE(e.text().startsWith(file)) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QStringLiteral("page %1").arg(pager.pageCount())))
                << e.text().toStdString();
        }
    }
    if (files == 0)
        GTEST_SKIP() << "shared sample folder absent";
}

class PagerWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath(QStringLiteral("written.mdb"));
        if (testing::copyOfShared(QStringLiteral("jackcess-testV2000.mdb"), path).isEmpty())
            GTEST_SKIP() << "shared sample folder absent";
        original = testing::filePages(path);
        changed = original[5];
        changed[100] = char(~uchar(changed[100]));
    }
    QTemporaryDir dir;
    QString path;
    std::vector<QByteArray> original;
    QByteArray changed;  // page 5 with one byte changed
};

TEST_F(PagerWrites, AStatementReachesTheFileOnlyWhenItCommitsAndOnlyItsPages) {
    Pager pager(path);
    EXPECT_THROW(pager.writePage(5, changed), JetError);  // outside a statement
    pager.begin();
    EXPECT_THROW(pager.writePage(5, changed.left(100)), JetError);
    EXPECT_THROW(pager.writePage(pager.pageCount(), changed), JetError);
    pager.writePage(5, changed);
    EXPECT_EQ(pager.readPage(5), changed);  // the statement sees its own page
    EXPECT_EQ(testing::filePages(path), original);
    pager.commit();
    std::vector<QByteArray> expected = original;
    expected[5] = changed;
    EXPECT_EQ(testing::filePages(path), expected);
}

TEST_F(PagerWrites, ARolledBackStatementChangesNoByte) {
    const QByteArray hash = testing::fileHash(path);
    {
        Pager pager(path);
        pager.begin();
        pager.writePage(5, changed);
        (void)allocateUnownedPage(pager);  // the file would grow by a page
        pager.rollback();
        EXPECT_EQ(pager.readPage(5), original[5]);
        EXPECT_EQ(pager.pageCount(), original.size());
    }
    EXPECT_EQ(testing::fileHash(path), hash);
}

TEST_F(PagerWrites, GroupedStatementsReachTheFileTogether) {
    Pager pager(path);
    pager.setGrouping(64, std::chrono::hours(1));
    pager.begin();
    pager.writePage(5, changed);
    pager.commit();
    QByteArray second = original[6];
    second[200] = char(~uchar(second[200]));
    pager.begin();
    pager.writePage(6, second);
    pager.commit();
    EXPECT_TRUE(pager.groupOpen());
    EXPECT_EQ(testing::filePages(path), original);
    const quint64 written = pager.groupsWritten();
    pager.commitGroup();
    EXPECT_EQ(pager.groupsWritten(), written + 1);
    std::vector<QByteArray> expected = original;
    expected[5] = changed;
    expected[6] = second;
    EXPECT_EQ(testing::filePages(path), expected);
}

// A file of many more pages than the pager keeps: every page, written or
// not, reads back as the file holds it, however often others pushed it out.
TEST_F(PagerWrites, PagesReadBackAsTheFileHoldsThemPastWhatThePagerKeeps) {
    Pager pager(path);
    pager.begin();
    pager.writePage(5, changed);
    while (pager.pageCount() < 2600) {
        const quint32 p = allocateUnownedPage(pager);
        QByteArray bytes = original[1];  // a data page's form does not matter to the pager
        bytes.replace(200, 4, QByteArray::number(p).rightJustified(4, '0'));
        pager.writePage(p, bytes);
    }
    pager.commit();
    const std::vector<QByteArray> onDisk = testing::filePages(path);
    ASSERT_EQ(onDisk.size(), pager.pageCount());
    EXPECT_EQ(onDisk[5], changed);
    for (int round = 0; round < 2; ++round)
        for (quint32 p = 0; p < pager.pageCount(); p += (round == 0 ? 1 : 7))
            ASSERT_EQ(pager.readPage(p), onDisk[p]) << "round " << round << ", page " << p;
    for (quint32 p = pager.pageCount(); p-- > 0;)
        ASSERT_EQ(pager.readPage(p), onDisk[p]) << "page " << p;
}

}  // namespace
}  // namespace tellavo::jet
