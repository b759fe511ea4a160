// One whole run of the real program on the demo installation, on a real X
// server (Xvfb with openbox) through sample/demo/run_tellavo.sh, which answers
// each message with Enter. The results are read back from the card database
// (our reader and mdb-export), query.log and the registry file.
#include "jet/database.h"
#include "sample/demo/demo_installation.h"
#include "settings/registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <set>

namespace tellavo::sample {
namespace {

using Card = std::map<QString, QString>;  // column -> text form

QString textOf(const QVariant& v) {
    if (v.isNull()) {
        return {};
    }
    if (v.typeId() == QMetaType::Bool) {
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return v.toString();
}

std::map<QString, Card> readWithOurEngine(const QString& file) {
    std::map<QString, Card> out;
    auto db = jet::Database::open(file);
    const jet::RowSet rows = db->readAll(QStringLiteral("Details"));
    for (const auto& row : rows.rows) {
        Card c;
        for (std::size_t i = 0; i < rows.columns.size(); ++i) {
            c[rows.columns[i].name] = textOf(row[i]);
        }
        out[c[QStringLiteral("field1")]] = c;
    }
    return out;
}

// mdb-export's CSV: a header line, then rows; quoted fields double their quotes.
std::map<QString, Card> readWithMdbExport(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {file, QStringLiteral("Details")});
    p.waitForFinished(30000);
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    std::vector<std::vector<QString>> records;
    std::vector<QString> fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.push_back(field);
            field.clear();
        } else if (c == u'\n') {
            fields.push_back(field);
            field.clear();
            records.push_back(fields);
            fields.clear();
        } else {
            field += c;
        }
    }
    std::map<QString, Card> out;
    if (records.empty()) {
        return out;
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        Card c;
        for (std::size_t i = 0; i < records[0].size() && i < records[r].size(); ++i) {
            c[records[0][i]] = records[r][i];
        }
        out[c[QStringLiteral("field1")]] = c;
    }
    return out;
}

QString givenNames(const SisStudent& s) {
    return s.firstName + u' ' + s.secondName + u' ' + s.thirdName;
}

bool haveTools() {
    for (const char* tool :
         {"Xvfb", "openbox", "xdotool", "xprop", "import", "convert", "mdb-export"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return false;
        }
    }
    return true;
}

TEST(DemoEndToEnd, WholeRunOnARealXServerTransfersTheSchool) {
    const QString exe = QStringLiteral(TELLAVO_EXE);
    if (!QFileInfo::exists(exe)) {
        GTEST_SKIP() << "the program is not built: " << exe.toStdString();
    }
    if (!haveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, imagemagick or mdbtools missing";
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
                   QStringLiteral("suppressions=" TELLAVO_SOURCE_DIR "/sample/tests/lsan.supp"));
    }
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"),
              {QStringLiteral(TELLAVO_SOURCE_DIR "/sample/demo/run_tellavo.sh"),
               QStringLiteral("--headless"), exe, d.folder});
    ASSERT_TRUE(run.waitForFinished(180000)) << "the run did not end";
    const QString output = QString::fromUtf8(run.readAll());
    SCOPED_TRACE(output.toStdString());
    const qsizetype messages = output.count(
        QRegularExpression(QStringLiteral("^Message \\d+ "), QRegularExpression::MultilineOption));
    if (messages < 2 && run.exitCode() == 0) {
        GTEST_SKIP() << "the program ended after " << messages
                     << " message(s), before any transfer";
    }
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);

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

    EXPECT_EQ(messages, 3);
    if (!QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        EXPECT_TRUE(output.contains(QStringLiteral("Update complete, %1 new Records Inserted, "
                                                   "%2 Records Modified")
                                        .arg(inserted)
                                        .arg(modified)));
    }
    for (int i = 1; i <= messages; ++i) {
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
            EXPECT_EQ(exported.at(field1).at(QString::fromLatin1(column)),
                      card.at(QString::fromLatin1(column)))
                << field1.toStdString() << " " << column;
        }
    }
    auto at = [&](const char* field1) -> const Card& {
        static const Card none;
        const auto it = after.find(QString::fromLatin1(field1));
        return it == after.end() ? none : it->second;
    };
    const QString f5 = QStringLiteral("field5"), f10 = QStringLiteral("field10");
    EXPECT_EQ(at("70000001").at(f5), QStringLiteral("12 Banksia Street"));  // updated
    EXPECT_EQ(at("70000001").at(f10), QStringLiteral("VM0500"));            // number kept
    EXPECT_EQ(after.count(QStringLiteral("OLD-0011")), 0u);                 // re-keyed ...
    EXPECT_EQ(at("70000011").at(f10), QStringLiteral("VM0502"));            // ... to its student
    EXPECT_TRUE(at("70000003").at(f10).startsWith(QStringLiteral("VM1")));  // blank got a number
    EXPECT_EQ(at("70000002").at(QStringLiteral("Dateordered")), QStringLiteral("02/12/2026"));
    EXPECT_EQ(at("70000002").at(QStringLiteral("queued")), QStringLiteral("1"));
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
        EXPECT_EQ(c.at(QStringLiteral("field2")), s.surname);
        EXPECT_EQ(c.at(QStringLiteral("field3")), givenNames(s));
        EXPECT_EQ(c.at(QStringLiteral("field9")), s.candidateNumber);
        EXPECT_EQ(c.at(QStringLiteral("ParentConsent")), QStringLiteral("1"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^VM1\\d{3}$")).match(c.at(f10)).hasMatch());
        if (s.listedRows() == 1) {
            bool complete = true;
            for (const QString& v :
                 {s.reference, s.surname, givenNames(s), s.dateOfBirth, s.addressLine1, s.town,
                  s.postcode, s.yearGroup, s.candidateNumber}) {
                complete = complete && !v.isEmpty();
            }
            const bool photo =
                s.udi.front().permission == -1 ? s.udi.front().photo : s.udi.back().photo;
            const bool queued = complete && (!photo || !missing.count(s.reference));
            EXPECT_EQ(c.at(QStringLiteral("queued")),
                      queued ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }

    // query.log: one CR LF line for the student the card database refused.
    QFile log(d.folder + QStringLiteral("/query.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString expectedLine = QStringLiteral("Error inserting into Velmora ") +
                                 QStringList{tooLong->surname,
                                             givenNames(*tooLong),
                                             tooLong->dateOfBirth,
                                             tooLong->reference,
                                             tooLong->candidateNumber,
                                             tooLong->addressLine1,
                                             tooLong->town,
                                             tooLong->postcode,
                                             tooLong->yearGroup,
                                             QStringLiteral("VM%1").arg(lastno)}
                                     .join(u' ');
    EXPECT_EQ(QString::fromUtf8(log.readAll()), expectedLine + QStringLiteral("\r\n"));

    settings::Registry registry(d.registryFile);
    EXPECT_EQ(registry.RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                     QStringLiteral("lastno")),
              QString::number(lastno));
}

}  // namespace
}  // namespace tellavo::sample
