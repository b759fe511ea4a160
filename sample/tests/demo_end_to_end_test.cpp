// One whole run of the real program on the demo installation, on a real X
// server (Xvfb with openbox) through sample/demo/run_tellavo.sh, which answers
// each message with Enter. The results are read back from the card database
// (our reader and mdb-export), query.log and the registry file.
#include "jet/database.h"
#include "sample/demo/demo_installation.h"
#include "settings/registry.h"
#include "testing/jet/engine_text.h"
#include "testing/outside_readers.h"
#include "testing/qt_print.h"
#include "testing/sis/student_record.h"
#include "transfer/card_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <iostream>
#include <map>
#include <set>

namespace tellavo::sample {
namespace {

using Card = QMap<QString, QString>;  // column -> text form, "" for NULL

// Details by field1.
std::map<QString, Card> byField1(const tellavo::testing::TableText& details) {
    std::map<QString, Card> out;
    for (const Card& c : tellavo::testing::rowsByColumn(details)) {
        out[c.value(QStringLiteral("field1"))] = c;
    }
    return out;
}

std::map<QString, Card> readWithOurEngine(const QString& file) {
    return byField1(tellavo::testing::engineTable(file, QStringLiteral("Details")));
}

std::map<QString, Card> readWithMdbExport(const QString& file) {
    return byField1(tellavo::testing::mdbExport(file, QStringLiteral("Details")));
}

// The tools of a headless run (scripts/packages.sh installs them); the ones
// missing here.
QStringList missingTools() {
    QStringList missing;
    for (const char* tool :
         {"Xvfb", "openbox", "xdotool", "xprop", "import", "convert", "tesseract", "mdb-export"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            missing << QString::fromLatin1(tool);
        }
    }
    return missing;
}

// The messages as run_tellavo.sh printed them: their texts as tesseract read
// them from the screenshots, in order.
QStringList messageTexts(const QString& output) {
    QStringList texts;
    const QRegularExpression line(
        QStringLiteral("^Message \\d+ \\[[^\\]]*\\], as read from its screenshot: (.*)$"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(output); it.hasNext();) {
        texts << it.next().captured(1);
    }
    return texts;
}

TEST(DemoEndToEnd, WholeRunOnARealXServerTransfersTheSchool) {
    const QString exe = QStringLiteral(TELLAVO_EXE);
    ASSERT_TRUE(QFileInfo::exists(exe)) << "the program is not built: " << exe.toStdString();
    const QStringList absent = missingTools();
    if (!absent.isEmpty()) {
        GTEST_SKIP() << "the run was not made: " << absent.join(u' ').toStdString()
                     << " missing (scripts/packages.sh lists every tool)";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DemoOptions options;
    options.folder = dir.filePath(QStringLiteral("demo"));
    options.driverPath = QStringLiteral(TELLAVO_SISODBC_PATH);
    const DemoInstallation d = buildDemoInstallation(options);
    const auto before = readWithOurEngine(d.patronFile);

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TELLAVO_RUN_TIMEOUT"), QStringLiteral("150"));
    if (!env.contains(QStringLiteral("LSAN_OPTIONS"))) {
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" TELLAVO_SOURCE_DIR "/testing/lsan.supp"));
    }
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"),
              {QStringLiteral(TELLAVO_SOURCE_DIR "/sample/demo/run_tellavo.sh"),
               QStringLiteral("--headless"), exe, d.folder});
    ASSERT_TRUE(run.waitForFinished(180000)) << "the run did not end";
    const QString output = QString::fromUtf8(run.readAll());
    SCOPED_TRACE(output.toStdString());
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    const QStringList messages = messageTexts(output);
    ASSERT_EQ(messages.size(), 3) << "the program did not show the disclaimer, the one "
                                     "student's failure and the summary";
    std::cout << "[   NOTE   ] Not checked here: the window's status lines, counters and bar "
                 "(the ui tests check them), and the cut-off surname in message 2 (the box "
                 "shows its beginning only; query.log is checked in full instead).\n";

    // What the run should have done, from the installation it was given.
    std::set<QString> listed;
    const SisStudent* tooLong = nullptr;
    int modified = 2;  // the moved student and the re-keyed card
    for (const SisStudent& s : d.students) {
        if (s.listedRows() > 0) {
            listed.insert(s.reference);
        }
        if (s.surname.size() > 255) {
            tooLong = &s;
        }
        // A student listed again whose second listing differs in photo permission.
        bool first = true;
        bool photo = false;
        for (const SisUdi& u : s.udi) {
            if (u.permission != -1 || s.listedRows() == 0) {
                continue;
            }
            if (!first && u.photo != photo) {
                ++modified;
            }
            if (first) {
                photo = u.photo;
                first = false;
            }
        }
    }
    ASSERT_NE(tooLong, nullptr);
    const std::set<QString> matched = {QStringLiteral("70000001"), QStringLiteral("70000010"),
                                       QStringLiteral("70000011"), QStringLiteral("70000003"),
                                       QStringLiteral("70000002")};
    const int inserted = static_cast<int>(listed.size() - matched.size()) - 1;
    // New records and the blank card number each take one; so did the student who failed.
    const int lastno = options.lastNumber + inserted + 2;

    // The messages as tesseract reads them, which runs blanks together.
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Provided Free By Halvorix")) &&
                messages[0].endsWith(QStringLiteral("Continue?")))
        << messages[0].toStdString();
    const QString failure = transfer::FailureValues(testing::studentRecordOf(*tooLong),
                                                    QStringLiteral("VM%1").arg(lastno));
    const QString afterSurname = failure.mid(tooLong->surname.size()).simplified();
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Insert Error for student ") +
                                       tooLong->surname.left(30)) &&
                messages[1].endsWith(afterSurname + QStringLiteral("log created")))
        << messages[1].toStdString();
    EXPECT_EQ(messages[2], QStringLiteral("Update complete, %1 new Records Inserted, "
                                          "%2 Records Modified")
                               .arg(inserted)
                               .arg(modified));
    for (int i = 1; i <= messages.size(); ++i) {
        EXPECT_TRUE(QFileInfo::exists(
            d.folder +
            QStringLiteral("/screenshots/message-%1.png").arg(i, 2, 10, QLatin1Char('0'))));
    }

    // The card database: sound, read alike by our engine and by mdb-export.
    const jet::CheckReport check = jet::checkDatabase(d.patronFile);
    EXPECT_TRUE(check.ok()) << check.faults.join(QLatin1Char('\n')).toStdString();
    const auto after = readWithOurEngine(d.patronFile);
    const auto exported = readWithMdbExport(d.patronFile);
    ASSERT_EQ(after.size(), before.size() + static_cast<std::size_t>(inserted));
    ASSERT_EQ(exported.size(), after.size());
    for (const auto& [field1, card] : after) {
        ASSERT_TRUE(exported.count(field1)) << field1.toStdString();
        for (const char* column : {"field2", "field3", "field9", "field10", "Dateordered"}) {
            EXPECT_EQ(exported.at(field1).value(QString::fromLatin1(column)),
                      card.value(QString::fromLatin1(column)))
                << field1.toStdString() << " " << column;
        }
    }
    auto at = [&](const char* field1) -> const Card& {
        static const Card none;
        const auto it = after.find(QString::fromLatin1(field1));
        return it == after.end() ? none : it->second;
    };
    const QString f5 = QStringLiteral("field5"), f10 = QStringLiteral("field10");
    EXPECT_EQ(at("70000001").value(f5), QStringLiteral("12 Banksia Street"));  // updated
    EXPECT_EQ(at("70000001").value(f10), QStringLiteral("VM0500"));            // number kept
    EXPECT_EQ(after.count(QStringLiteral("OLD-0011")), 0u);                    // re-keyed ...
    EXPECT_EQ(at("70000011").value(f10), QStringLiteral("VM0502"));            // ... to its student
    EXPECT_TRUE(at("70000003").value(f10).startsWith(QStringLiteral("VM1")));  // blank got a number
    EXPECT_EQ(at("70000002").value(QStringLiteral("Dateordered")), QStringLiteral("02/12/2026"));
    EXPECT_EQ(at("70000002").value(QStringLiteral("queued")), QStringLiteral("1"));
    EXPECT_EQ(at("70000008"), before.at(QStringLiteral("70000008")));  // left alone
    EXPECT_EQ(at("69990001"), before.at(QStringLiteral("69990001")));
    EXPECT_EQ(after.count(tooLong->reference), 0u);

    // Every new card: the student's values, parent consent, and the queue rule
    // of this installation (fields 1 to 9 filled, photo when consented).
    const std::set<QString> missing(d.photosMissing.begin(), d.photosMissing.end());
    for (const SisStudent& s : d.students) {
        if (!listed.count(s.reference) || matched.count(s.reference) || &s == tooLong) {
            continue;
        }
        SCOPED_TRACE(s.reference.toStdString());
        const Card& c = at(s.reference.toLatin1().constData());
        ASSERT_FALSE(c.empty());
        const transfer::StudentRecord student = testing::studentRecordOf(s);
        bool complete = true;
        for (const auto& [column, value] : transfer::CardTextValues(student)) {
            EXPECT_EQ(c.value(column), *value) << column.toStdString();
            complete = complete && !value->isEmpty();
        }
        EXPECT_EQ(c.value(QStringLiteral("ParentConsent")), QStringLiteral("1"));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^VM1\\d{3}$")).match(c.value(f10)).hasMatch());
        if (s.listedRows() == 1) {
            const bool photo =
                s.udi.front().permission == -1 ? s.udi.front().photo : s.udi.back().photo;
            const bool queued = complete && (!photo || !missing.count(s.reference));
            EXPECT_EQ(c.value(QStringLiteral("queued")),
                      queued ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }

    // query.log: one CR LF line for the student the card database refused.
    QFile log(d.folder + QStringLiteral("/query.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString expectedLine = QStringLiteral("Error inserting into Velmora ") + failure;
    EXPECT_EQ(QString::fromUtf8(log.readAll()), expectedLine + QStringLiteral("\r\n"));
    // Standard error says why, with the student's reference, and never the password.
    EXPECT_EQ(output.count(QStringLiteral("tellavo: student ") + tooLong->reference +
                           QStringLiteral(" was not transferred: ")),
              1);
    EXPECT_FALSE(output.contains(options.password));

    settings::Registry registry(d.registryFile);
    EXPECT_EQ(registry.RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                     QStringLiteral("lastno")),
              QString::number(lastno));
}

}  // namespace
}  // namespace tellavo::sample
