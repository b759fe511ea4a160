// The whole pass on a Details whose columns are of other kinds than text, as a
// school may have defined them: field4 (date of birth) and Dateordered as
// Date/Time, field1 as Long Integer and field10 as Integer, names in Memo, the
// address line as a Replication ID (a GUID), and the town, postcode, year
// group and candidate number in Currency, Single, Decimal and Double. The students' texts fit those
// kinds. The same students then go through a pass on the card product's all-text Details: both runs
// give the same summary, the same log (none) and the same cards as the program reads them, and the
// outside readers read the typed file as the engine does. A card re-keyed by its candidate number,
// one found and updated, one given a card number, and new ones are among them; the second pass over
// the typed file changes nothing.
#include "jet/database.h"
#include "platform/text_forms.h"
#include "testing/jet/card_database.h"
#include "testing/jet/file_checks.h"
#include "testing/pass/pass_rig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <cmath>

namespace tellavo::transfer {
namespace {

using testing::CardFor;
using testing::PassRig;
using testing::Student;

jet::TableDef TypedDetails() {
    jet::TableDef t = tellavo::testing::cardDetailsTable();
    auto kind = [&](const char* name, jet::ColumnType type) {
        for (auto& c : t.columns) {
            if (c.name == QLatin1String(name)) {
                c.type = type;
                return &c;
            }
        }
        return static_cast<jet::ColumnDef*>(nullptr);
    };
    kind("field1", jet::ColumnType::LongInteger);
    kind("field2", jet::ColumnType::Memo);
    kind("field3", jet::ColumnType::Memo);
    kind("field4", jet::ColumnType::DateTime);
    kind("field5", jet::ColumnType::Guid);
    kind("field6", jet::ColumnType::Currency);
    kind("field7", jet::ColumnType::Single);
    jet::ColumnDef* year = kind("field8", jet::ColumnType::Numeric);
    year->precision = 4;
    year->scale = 1;
    kind("field9", jet::ColumnType::Double);
    kind("field10", jet::ColumnType::Integer);
    kind("Dateordered", jet::ColumnType::DateTime);
    return t;
}

Student S(const QString& reference, const QString& dob, const QString& candidate) {
    Student s;
    s.reference = reference;
    s.dateOfBirth = dob;
    s.candidateNumber = candidate;
    s.addressLine1 = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    s.town = QStringLiteral("12.5");
    s.postcode = QStringLiteral("1.5");
    s.yearGroup = QStringLiteral("7.5");
    return s;
}

// Details as the program reads it: each card's columns in their text forms,
// in the order of field1.
QStringList ProgramView(const QString& mdb) {
    testing::OpenCards open = testing::OpenCardDataset(mdb);
    QStringList rows;
    while (!open.query->Eof()) {
        QStringList values;
        for (const char* c :
             {"field1", "field2", "field3", "field4", "field5", "field6", "field7", "field8",
              "field9", "field10", "PhotoConsent", "ParentConsent", "queued", "Dateordered"}) {
            values << open.query->FieldByName(QString::fromLatin1(c)).AsString();
        }
        rows << values.join(u'|');
        open.query->Next();
    }
    rows.sort();
    return rows;
}

struct PassResult {
    QStringList boxes, log, cards;
    QString lastno;
};

class TypedCardTable : public ::testing::Test {
  protected:
    void SetUp() override {
        // The picture decides the short date; LC_TIME is set where there is one.
        std::setlocale(LC_TIME, "C.UTF-8");
        platform::setShortDatePicture(QStringLiteral("dd/MM/yyyy"));
    }
    void TearDown() override {
        platform::setShortDatePicture(QString());
        std::setlocale(LC_TIME, "C");
    }

    // One pass of `students` over cards made in a file of `table`'s shape;
    // `again`: a second pass right after it.
    PassResult Pass(const jet::TableDef& table, bool again, QString* file) {
        PassRig rig;
        {
            auto db = jet::Database::create(rig.mdbPath());
            db->createTable(table);
            cards.clear();
            // 1001 is found and its address changes; 1002 has no card number
            // yet; the card of 1003 is under an old reference, found by its
            // candidate number.
            for (Student s : {S(QStringLiteral("1001"), QStringLiteral("01/04/2010"),
                                QStringLiteral("20102011")),
                              S(QStringLiteral("1002"), QStringLiteral("29/02/2012"),
                                QStringLiteral("20102012")),
                              S(QStringLiteral("9003"), QStringLiteral("31/12/2009"),
                                QStringLiteral("20102013"))}) {
                testing::CardRow card = CardFor(s);
                if (s.reference == QLatin1String("1001")) {
                    card = testing::With(
                        card, {{QStringLiteral("field5"),
                                QStringLiteral("{00000000-0000-0000-0000-00000000000A}")},
                               {QStringLiteral("field10"), QStringLiteral("77")}});
                }
                cards.push_back(card);
            }
        }
        {
            // Written as the program writes a new card: each text by its column's kind.
            testing::OpenCards open = testing::OpenCardDataset(rig.mdbPath());
            for (const testing::CardRow& card : cards) {
                open.query->Insert();
                for (const auto& [column, value] : card) {
                    if (value.typeId() == QMetaType::Bool) {
                        open.query->FieldByName(column).setAsBoolean(value.toBool());
                    } else {
                        open.query->FieldByName(column).setAsString(value.toString());
                    }
                }
                open.query->Post();
            }
            open.query->Close();
            open.connection->setConnected(false);
        }
        rig.students = {
            [] {
                Student s = S(QStringLiteral("1001"), QStringLiteral("01/04/2010"),
                              QStringLiteral("20102011"));
                s.addressLine1 = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
                return s;
            }(),
            S(QStringLiteral("1002"), QStringLiteral("29/02/2012"), QStringLiteral("20102012")),
            S(QStringLiteral("1003"), QStringLiteral("31/12/2009"), QStringLiteral("20102013")),
            S(QStringLiteral("1004"), QStringLiteral("15/09/2011"), QStringLiteral("20102014")),
            S(QStringLiteral("1005"), QString(), QString()),
        };
        rig.settings.autogenerate = true;
        rig.recordStatements = false;
        rig.Prepare();
        EXPECT_TRUE(rig.Run());
        PassResult r{rig.services.boxes(), rig.logLines(), ProgramView(rig.mdbPath()),
                     rig.lastno()};
        EXPECT_TRUE(rig.services.diagnostics.isEmpty())
            << rig.services.diagnostics.join(u'\n').toStdString();
        tellavo::testing::expectSoundFile(rig.mdbPath());
        if (again) {
            PassRig second;
            second.students = rig.students;
            second.settings.autogenerate = true;
            second.settings.lastno = r.lastno;
            QDir().mkpath(second.cardFolder());
            EXPECT_TRUE(QFile::copy(rig.mdbPath(), second.mdbPath()));
            second.recordStatements = false;
            second.Prepare();
            EXPECT_TRUE(second.Run());
            EXPECT_EQ(second.services.boxes().last(),
                      QStringLiteral("information: Update complete, 0 new Records Inserted, 0 "
                                     "Records Modified"));
            EXPECT_EQ(ProgramView(second.mdbPath()), r.cards);
            EXPECT_EQ(second.lastno(), r.lastno);
        }
        *file = dir_.filePath(QString::number(++files_) + QStringLiteral(".mdb"));
        QFile::copy(rig.mdbPath(), *file);
        return r;
    }

    QTemporaryDir dir_;
    int files_ = 0;
    std::vector<testing::CardRow> cards;
};

TEST_F(TypedCardTable, PassGivesTheSameSummaryAndCardsAsOnTextColumns) {
    QString plainFile, typedFile;
    const PassResult plain = Pass(tellavo::testing::cardDetailsTable(), false, &plainFile);
    const PassResult typed = Pass(TypedDetails(), true, &typedFile);
    EXPECT_EQ(plain.boxes, QStringList({QStringLiteral("information: Update complete, 2 new "
                                                       "Records Inserted, 2 Records Modified")}));
    EXPECT_EQ(typed.boxes, plain.boxes);
    EXPECT_TRUE(plain.log.isEmpty());
    EXPECT_EQ(typed.log, plain.log);
    EXPECT_EQ(typed.cards, plain.cards);
    EXPECT_EQ(typed.lastno, plain.lastno);
    EXPECT_EQ(typed.cards.size(), 5);
    // The dates are dates in the file.
    const jet::RowSet rows = jet::Database::open(typedFile)->readAll(QStringLiteral("Details"));
    int dates = 0;
    for (const auto& row : rows.rows) {
        for (size_t i = 0; i < rows.columns.size(); ++i) {
            if (rows.columns[i].name == QLatin1String("field4") && row[i].isValid()) {
                EXPECT_EQ(row[i].typeId(), QMetaType::QDateTime);
                ++dates;
            }
        }
    }
    EXPECT_EQ(dates, 4);
    // Both outside readers read every value as the engine does (numbers
    // compared as numbers: the readers print them to other precisions).
    auto same = [](QString a, QString b) {
        // A GUID: mdb-reader gives it without braces, mdb-export as the hex
        // of its braced text with no dash before the last group.
        for (QString* v : {&a, &b}) {
            if ((v->size() == 74 || v->size() == 76) && v->startsWith(QLatin1String("7B"))) {
                *v = QString::fromLatin1(QByteArray::fromHex(v->toLatin1()));
            }
            if (v->size() >= 32 && v->count(u'-') >= 3) {
                v->remove(u'{');
                v->remove(u'}');
                v->remove(u'-');
                *v = v->toLower();
            }
        }
        bool okA = false, okB = false;
        const double x = a.toDouble(&okA), y = b.toDouble(&okB);
        if (okA && okB) {
            return std::fabs(x - y) <= 1e-5 * std::max(std::fabs(x), std::fabs(y));
        }
        return a == b || (a.isEmpty() && b.isEmpty());
    };
    auto sorted = [](tellavo::testing::TableText t) {
        std::sort(t.rows.begin(), t.rows.end());
        return t;
    };
    const tellavo::testing::TableText ours =
        sorted(tellavo::testing::engineTable(typedFile, QStringLiteral("Details")));
    std::vector<tellavo::testing::TableText> readers{
        sorted(tellavo::testing::mdbExport(typedFile, QStringLiteral("Details")))};
    QString why;
    if (tellavo::testing::mdbReaderAvailable(&why)) {
        readers.push_back(
            sorted(tellavo::testing::mdbReader(typedFile, QStringLiteral("Details"))));
    }
    for (const auto& other : readers) {
        ASSERT_EQ(other.rows.size(), ours.rows.size());
        for (size_t r = 0; r < ours.rows.size(); ++r) {
            for (int c = 0; c < ours.columns.size(); ++c) {
                const int at = int(other.columns.indexOf(ours.columns[c]));
                ASSERT_GE(at, 0);
                EXPECT_TRUE(same(ours.rows[r][c], other.rows[r][at]))
                    << ours.columns[c].toStdString() << ": " << ours.rows[r][c].toStdString()
                    << " against " << other.rows[r][at].toStdString();
            }
        }
    }
    if (readers.size() == 1) {
        GTEST_SKIP() << "not cross-checked with the npm mdb-reader: " << why.toStdString();
    }
}

}  // namespace
}  // namespace tellavo::transfer
