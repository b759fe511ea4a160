/*
 * Builds a folder that a run can work on: a student database, the ODBC files that lead to it, a
 * card database, photos, registry settings and an installation file. buildDemoInstallation passes
 * one DemoInstallation through the steps: layOutFolder sets its paths, writeSis its students, and
 * the card and photo steps pick from those students, so they must come later. Some names tie the
 * written files together, such as the DSN Velmora and the account schadm, and have to be changed
 * in all of them at once.
 */
#include "sample/demo/demo_installation.h"

#include "testing/jet/card_database.h"
#include "testing/sis/student_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tellavo::sample {
namespace {

// Being noreturn lets byReference end in a call to fail without a return value.
[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(("Demo installation: " + what).toStdString());
}

// Replaces a file that is there already. The QFile closes itself on leaving, also when fail
// throws.
void writeFile(const QString& path, const QByteArray& bytes, bool privateFile = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    }
    // The permissions are narrowed while the file is still empty, so the private bytes are never
    // in a file with wider ones.
    if (privateFile) {
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // QFile buffers what it is given, so a full disk may show only at the flush; left to the
    // destructor, that error would reach nobody.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    }
}

// Writes each UTF-16 code unit low byte first, so "A" (0x0041) becomes 41 00. A character outside
// the basic plane is two QChars already and passes through as its surrogate pair.
QByteArray utf16leWithBom(const QString& text) {
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(static_cast<char>(u & 0xFF));
        out.append(static_cast<char>(u >> 8));
    }
    return out;
}

// A shell word: single-quoted, a quote inside written '\''.
QString shellQuoted(const QString& s) {
    // The inner quote closes the word, adds an escaped quote and opens the word again: it's
    // becomes 'it'\''s'.
    QString out = s;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// The result refers into the vector, so it holds only as long as the vector is not changed. An
// unknown reference raises, which shows at once when the generated students no longer include one
// the cards rely on.
const SisStudent& byReference(const std::vector<SisStudent>& students, const char* reference) {
    for (const SisStudent& s : students) {
        if (s.reference == QLatin1String(reference)) {
            return s;
        }
    }
    fail(QStringLiteral("the sample SIS has no student %1").arg(QLatin1String(reference)));
}

using CardValues = std::vector<std::pair<QString, QVariant>>;

// The row with name set to value, added when the row lacks it.
CardValues withValue(CardValues row, const char* name, const QVariant& value) {
    // The row is taken by value, so the caller's row stays as it was and calls can be nested.
    for (auto& [n, v] : row) {
        if (n == QLatin1String(name)) {
            v = value;
            return row;
        }
    }
    row.emplace_back(QString::fromLatin1(name), value);
    return row;
}

// The folder and its parts; raises when an installation is there already.
DemoInstallation layOutFolder(const DemoOptions& options) {
    if (options.folder.isEmpty() || options.driverPath.isEmpty()) {
        fail(QStringLiteral("a folder and the driver's path are needed"));
    }
    // The paths are written as single lines of the ini and conf files, where a line break would
    // end the value early and start a new entry.
    for (const QString& text : {options.folder, options.driverPath}) {
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
            fail(QStringLiteral("a path with a line break cannot go into the settings files"));
        }
    }
    DemoInstallation d;
    // Made absolute because the path goes into files read later by processes that may run in
    // another working directory.
    d.folder = QDir(options.folder).absolutePath();
    if (!QDir().mkpath(d.folder)) {
        fail(QStringLiteral("cannot create the folder %1").arg(d.folder));
    }
    d.sisFile = d.folder + QStringLiteral("/sis/sis.sqlite");
    d.odbcSysIni = d.folder + QStringLiteral("/odbc");
    d.odbcIni = d.odbcSysIni + QStringLiteral("/odbc.ini");
    d.patronFile = d.folder + QStringLiteral("/Patron.mdb");
    d.registryFile = d.folder + QStringLiteral("/registry.reg");
    d.photoFolder = d.folder + QStringLiteral("/photos");
    d.confFile = d.folder + QStringLiteral("/tellavo.conf");
    // Checked before the subfolders are made or any file is written, so a refusal leaves an
    // earlier installation as it was. These four files stand for the whole: a folder with only
    // photos or an env.sh in it is accepted, and files of the same names are overwritten.
    for (const QString& existing : {d.sisFile, d.patronFile, d.registryFile, d.confFile}) {
        if (QFileInfo::exists(existing)) {
            fail(QStringLiteral("%1 exists already; remove the folder first").arg(existing));
        }
    }
    for (const QString& sub :
         {QStringLiteral("sis"), QStringLiteral("odbc"), QStringLiteral("photos")}) {
        if (!QDir().mkpath(d.folder + QLatin1Char('/') + sub)) {
            fail(QStringLiteral("cannot create %1/%2").arg(d.folder, sub));
        }
    }
    return d;
}

// The SIS, with one student whose surname is too long for the card database,
// so the run shows a logged failure.
void writeSis(DemoInstallation& d, const DemoOptions& options) {
    // Fills d.students, which writeCardDatabase and writePhotos read afterwards.
    d.students = generateStudents({options.students, options.seed, true});
    // The surname has 35 letters, repeated 8 times: 280 characters against the 255 the card
    // database takes. The second and third names are empty but not null, while the address lines
    // given as {} are null strings.
    const SisStudent tooLong{
        .reference = QStringLiteral("70000099"),
        .surname = QStringLiteral("Wolfeschlegelsteinhausenbergerdorff").repeated(8),
        .firstName = QStringLiteral("Hubert"),
        .secondName = QLatin1String(""),
        .thirdName = QLatin1String(""),
        .dateOfBirth = QStringLiteral("04/07/2011"),
        .candidateNumber = QStringLiteral("60000099"),
        .addressLine1 = QStringLiteral("9 Long Lane"),
        .addressLine2 = {},
        .addressLine3 = {},
        .addressLine4 = {},
        .town = QStringLiteral("Perth"),
        .postcode = QStringLiteral("6000"),
        .note = QStringLiteral("surname longer than the card database's 255 characters")};
    // Added before the SIS is written, so the file and d.students hold the same students.
    d.students.push_back(tooLong);
    SisDatabase sis = SisDatabase::create(d.sisFile);
    sis.addStudents(d.students);
}

// ODBC: the driver and the DSN, with the account's password as a hash.
void writeOdbcSetup(const DemoInstallation& d, const DemoOptions& options) {
    // The section name is what the DSN gives as its Driver; the two texts must stay equal for the
    // driver manager to find the library.
    QByteArray inst = "[Tellavo Sample SIS]\nDescription=Tellavo sample SIS over SQLite\nDriver=";
    inst += options.driverPath.toUtf8() + "\nFileUsage=1\n";
    writeFile(d.odbcSysIni + QStringLiteral("/odbcinst.ini"), inst);
    // The sample driver looks up Database, Account and AccountPasswordHash under these names when
    // it connects. The section name and the account appear again in the connection string that
    // writeInstallationFile writes.
    QByteArray dsn = "[Velmora]\nDescription=Sample SIS\nDriver=Tellavo Sample SIS\nDatabase=";
    dsn += d.sisFile.toUtf8() + "\nAccount=schadm\nAccountPasswordHash=";
    dsn += hashSisPassword(options.password).toUtf8() + "\n";
    writeFile(d.odbcIni, dsn);
}

// A card as an earlier run would have written it for the student, under
// field1 and with card number field10.
CardValues earlierCard(const SisStudent& s, const QString& field1, const QString& field10,
                       bool photo) {
    // The text columns come from transfer::CardTextValues rather than from a list kept here, so
    // the card follows that function when its columns change.
    const transfer::StudentRecord student = testing::studentRecordOf(s);
    CardValues row;
    for (const auto& [column, value] : transfer::CardTextValues(student)) {
        row.emplace_back(column, *value);
    }
    // field1 goes through withValue because the text columns may hold it already. The columns
    // below are appended without a look, so they must not be among the text columns, or the row
    // would name them twice.
    row = withValue(row, "field1", field1);
    row.emplace_back(QStringLiteral("field10"), field10);
    row.emplace_back(QStringLiteral("PhotoConsent"), photo);
    row.emplace_back(QStringLiteral("ParentConsent"), true);
    row.emplace_back(QStringLiteral("queued"), false);
    return row;
}

// The card database: the cards the run will update, leave unchanged, re-key,
// give a number, leave ordered and leave alone.
void writeCardDatabase(DemoInstallation& d) {
    // Needs the students of writeSis: the known cards are derived from them by reference.
    auto db = tellavo::testing::createCardDatabase(d.patronFile);
    // Inserts the row and records the same values in d.cards for the caller to compare or print. A
    // column the row lacks leaves its DemoCard text empty, and the role goes only into d.cards,
    // not into the database.
    auto add = [&](const CardValues& row, const QString& role) {
        DemoCard c;
        for (const auto& [name, value] : row) {
            if (name == QLatin1String("field1")) {
                c.field1 = value.toString();
            } else if (name == QLatin1String("field9")) {
                c.field9 = value.toString();
            } else if (name == QLatin1String("field10")) {
                c.field10 = value.toString();
            } else if (name == QLatin1String("Dateordered")) {
                c.dateOrdered = value.toString();
            }
        }
        c.role = role;
        db->insertRow(QStringLiteral("Details"), row);
        d.cards.push_back(c);
    };
    // A card already under the student's own reference, with photo consent given.
    auto known = [&](const char* reference, const char* field10) {
        const SisStudent& s = byReference(d.students, reference);
        return earlierCard(s, s.reference, QLatin1String(field10), true);
    };

    // Only field5 is changed from what earlierCard derived, so the card differs from its student
    // in that one column.
    add(withValue(known("70000001", "VM0500"), "field5", QStringLiteral("1 Old Road")),
        QStringLiteral("update"));
    add(known("70000010", "VM0501"), QStringLiteral("unchanged"));
    // Everything but field1 is that of student 70000011, so the card cannot be found under the
    // student's reference.
    add(earlierCard(byReference(d.students, "70000011"), QStringLiteral("OLD-0011"),
                    QStringLiteral("VM0502"), true),
        QStringLiteral("re-key"));
    // The card number is a single blank, not an empty text.
    add(known("70000003", " "), QStringLiteral("new number"));
    // The inner call sets the order date; the outer one turns queued, which earlierCard set to
    // false, into true.
    add(withValue(
            withValue(known("70000002", "VM0503"), "Dateordered", QStringLiteral("02/12/2026")),
            "queued", true),
        QStringLiteral("ordered"));
    // This one has an order date too, but queued stays false.
    add(withValue(known("70000008", "VM0400"), "Dateordered", QStringLiteral("15/03/2025")),
        QStringLiteral("left alone"));
    // This student is never added to d.students or the SIS, so the card has no counterpart there.
    // The reference stays unset and the card's key is passed as field1 below.
    SisStudent gone;
    gone.surname = QStringLiteral("Former");
    gone.firstName = QStringLiteral("Fiona");
    gone.secondName = gone.thirdName = QLatin1String("");
    gone.dateOfBirth = QStringLiteral("30/11/2005");
    gone.candidateNumber = QStringLiteral("59990001");
    gone.yearGroup = QStringLiteral("Year 12");
    add(earlierCard(gone, QStringLiteral("69990001"), QStringLiteral("VM0300"), false),
        QStringLiteral("left alone"));
}

// Photos named by field1 (the reference); every third listed student has none.
void writePhotos(DemoInstallation& d) {
    // The same picture is written for each student who gets one.
    const QByteArray photo = QByteArray::fromBase64(
        "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEm"
        "KzcvJik0KSEiMEExNDk7Pj4+JS5ESUM8SDc9Pjv/2wBDAQoLCw4NDhwQEBw7KCIoOzs7Ozs7Ozs7Ozs7"
        "Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozv/wAARCABAADADASIAAhEBAxEB/8QA"
        "FgABAQEAAAAAAAAAAAAAAAAAAAQF/8QAFRABAQAAAAAAAAAAAAAAAAAAABP/xAAYAQEBAAMAAAAAAAAA"
        "AAAAAAAAAQIDBP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ANWhRNQo2uJTQomoUBTQ"
        "omoUBLQoloUVkqoUS0KAqoUS0KAmoUS0KKqqhRLQoCqhRLQoCWhRLQoqqqFEtCgKqFEtCgP/2Q==");
    int listed = 0;
    for (const SisStudent& s : d.students) {
        // Students without a row in the query are passed over before counting: they get no photo
        // and are not reported as missing one.
        if (s.listedRows() == 0) {
            continue;
        }
        // The count before the increment runs 0, 1, 2, so the 3rd, 6th, 9th listed student and so
        // on go without.
        if (listed++ % 3 == 2) {
            d.photosMissing << s.reference;
            continue;
        }
        writeFile(d.photoFolder + QLatin1Char('/') + s.reference + QStringLiteral(".jpg"), photo);
    }
}

// The card product's settings, as regedit exports them (UTF-16LE).
void writeRegistryFile(const DemoInstallation& d, const DemoOptions& options) {
    const QString eol = QStringLiteral("\r\n");
    QString reg = QStringLiteral("Windows Registry Editor Version 5.00") + eol + eol;
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix");
    // An empty sub gives the root key itself. Backslashes in key names stay single; only values
    // are escaped.
    auto key = [&](const QString& sub) {
        reg += QLatin1Char('[') + root + sub + QLatin1Char(']') + eol;
    };
    auto text = [&](const char* name, const QString& v) {
        reg +=
            QLatin1Char('"') + QLatin1String(name) + QStringLiteral("\"=") + regeditQuoted(v) + eol;
    };
    // Eight hex digits padded with zeros, as .reg files have them: 1 becomes dword:00000001.
    auto dword = [&](const char* name, unsigned v) {
        reg += QLatin1Char('"') + QLatin1String(name) +
               QStringLiteral("\"=dword:%1").arg(v, 8, 16, QLatin1Char('0')) + eol;
    };
    key(QString());
    reg += eol;
    key(QStringLiteral("\\Velmora"));
    // With its closing slash, DatabaseDir followed by Patron.mdb is the path in d.patronFile.
    text("DatabaseDir", d.folder + QLatin1Char('/'));
    text("imagedir", d.photoFolder + QLatin1Char('/'));
    reg += eol;
    key(QStringLiteral("\\Velmora\\fields"));
    dword("AutoQueue", 1);
    dword("PhotoRequired", 0);
    text("RequiredCustomFields", QStringLiteral("10"));
    // Has to agree with writePhotos, which names the files by the reference that the known cards
    // hold in field1.
    text("ImageNamedByField", QStringLiteral("field1"));
    reg += eol;
    key(QStringLiteral("\\Velmora\\fields\\barcode"));
    dword("Autogenerate", 1);
    // The same letters begin the card numbers in writeCardDatabase. Those go up to VM0503, below
    // the default lastno of 1000.
    text("Header", QStringLiteral("VM"));
    text("Footer", QString());
    text("Inc", QStringLiteral("1"));
    text("lastno", QString::number(options.lastNumber));
    reg += eol;
    writeFile(d.registryFile, utf16leWithBom(reg));
}

// The installation file holds the SIS password: only its owner may read it.
void writeInstallationFile(const DemoInstallation& d, const DemoOptions& options) {
    // Data Source and User ID repeat the section and the Account of odbc.ini, and the password is
    // the one whose hash stands there.
    QByteArray conf = "[sis]\nStudentConnectionString=Provider=MSDASQL.1;Password=";
    conf += options.password.toUtf8() +
            ";Persist Security Info=True;User ID=schadm;Data Source=Velmora\n\n[registry]\nFile=";
    conf += d.registryFile.toUtf8() + "\n";
    writeFile(d.confFile, conf, true);
}

// The environment of a run, for a shell to source.
void writeEnvironment(const DemoInstallation& d) {
    // ODBCSYSINI names the folder that holds odbcinst.ini, ODBCINI the odbc.ini file itself. The
    // quoting lets paths with blanks or quotes survive being sourced.
    QByteArray env = "# The environment of a run on this installation.\n";
    env += "export ODBCSYSINI=" + shellQuoted(d.odbcSysIni).toUtf8() + "\n";
    env += "export ODBCINI=" + shellQuoted(d.odbcIni).toUtf8() + "\n";
    env += "export TELLAVO_CONF=" + shellQuoted(d.confFile).toUtf8() + "\n";
    writeFile(d.folder + QStringLiteral("/env.sh"), env);
}

}  // namespace

QString regeditQuoted(const QString& text) {
    QString out = text;
    // Backslashes first: done after the quotes, this would also double the backslashes just put
    // before them. C:\a"b comes out as "C:\\a\"b".
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// A step that throws leaves what was written before it. Once one of the files layOutFolder looks
// for is there, another call on that folder is refused until the folder is removed.
DemoInstallation buildDemoInstallation(const DemoOptions& options) {
    DemoInstallation d = layOutFolder(options);
    writeSis(d, options);
    writeOdbcSetup(d, options);
    writeCardDatabase(d);
    writePhotos(d);
    writeRegistryFile(d, options);
    writeInstallationFile(d, options);
    writeEnvironment(d);
    return d;
}

}  // namespace tellavo::sample
