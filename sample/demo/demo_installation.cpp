#include "sample/demo/demo_installation.h"

#include "testing/jet/card_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tellavo::sample {
namespace {

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(("Demo installation: " + what).toStdString());
}

void writeFile(const QString& path, const QByteArray& bytes, bool privateFile = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    }
    if (privateFile) {
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    }
}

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
    QString out = s;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString givenNames(const SisStudent& s) {
    return s.firstName + QLatin1Char(' ') + s.secondName + QLatin1Char(' ') + s.thirdName;
}

const SisStudent& byReference(const std::vector<SisStudent>& students, const char* reference) {
    for (const SisStudent& s : students) {
        if (s.reference == QLatin1String(reference)) {
            return s;
        }
    }
    fail(QStringLiteral("the sample SIS has no student %1").arg(QLatin1String(reference)));
}

}  // namespace

QString regeditQuoted(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

DemoInstallation buildDemoInstallation(const DemoOptions& options) {
    if (options.folder.isEmpty() || options.driverPath.isEmpty()) {
        fail(QStringLiteral("a folder and the driver's path are needed"));
    }
    for (const QString& text : {options.folder, options.driverPath}) {
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
            fail(QStringLiteral("a path with a line break cannot go into the settings files"));
        }
    }
    DemoInstallation d;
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

    // The SIS, with one student whose surname is too long for the card
    // database, so the run shows a logged failure.
    d.students = generateStudents({options.students, options.seed, true});
    SisStudent tooLong;
    tooLong.reference = QStringLiteral("70000099");
    tooLong.surname = QStringLiteral("Wolfeschlegelsteinhausenbergerdorff").repeated(8);
    tooLong.firstName = QStringLiteral("Hubert");
    tooLong.secondName = QLatin1String("");
    tooLong.thirdName = QLatin1String("");
    tooLong.dateOfBirth = QStringLiteral("04/07/2011");
    tooLong.candidateNumber = QStringLiteral("60000099");
    tooLong.addressLine1 = QStringLiteral("9 Long Lane");
    tooLong.town = QStringLiteral("Perth");
    tooLong.postcode = QStringLiteral("6000");
    tooLong.note = QStringLiteral("surname longer than the card database's 255 characters");
    d.students.push_back(tooLong);
    {
        SisDatabase sis = SisDatabase::create(d.sisFile);
        sis.addStudents(d.students);
    }

    // ODBC: the driver and the DSN, with the account's password as a hash.
    QByteArray inst = "[Tellavo Sample SIS]\nDescription=Tellavo sample SIS over SQLite\nDriver=";
    inst += options.driverPath.toUtf8() + "\nFileUsage=1\n";
    writeFile(d.odbcSysIni + QStringLiteral("/odbcinst.ini"), inst);
    QByteArray dsn = "[Velmora]\nDescription=Sample SIS\nDriver=Tellavo Sample SIS\nDatabase=";
    dsn += d.sisFile.toUtf8() + "\nAccount=schadm\nAccountPasswordHash=";
    dsn += hashSisPassword(options.password).toUtf8() + "\n";
    writeFile(d.odbcIni, dsn);

    // The card database.
    {
        auto db = tellavo::testing::createCardDatabase(d.patronFile);
        auto card = [&](const SisStudent& s, const QString& field1, const QString& field10,
                        bool photo) {
            return std::vector<std::pair<QString, QVariant>>{
                {QStringLiteral("field1"), field1},
                {QStringLiteral("field2"), s.surname},
                {QStringLiteral("field3"), givenNames(s)},
                {QStringLiteral("field4"), s.dateOfBirth},
                {QStringLiteral("field5"), s.addressLine1},
                {QStringLiteral("field6"), s.town},
                {QStringLiteral("field7"), s.postcode},
                {QStringLiteral("field8"), s.yearGroup},
                {QStringLiteral("field9"), s.candidateNumber},
                {QStringLiteral("field10"), field10},
                {QStringLiteral("PhotoConsent"), photo},
                {QStringLiteral("ParentConsent"), true},
                {QStringLiteral("queued"), false},
            };
        };
        auto add = [&](std::vector<std::pair<QString, QVariant>> row, const QString& role) {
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
        auto set = [](std::vector<std::pair<QString, QVariant>> row, const char* name,
                      const QVariant& v) {
            for (auto& [n, value] : row) {
                if (n == QLatin1String(name)) {
                    value = v;
                    return row;
                }
            }
            row.emplace_back(QString::fromLatin1(name), v);
            return row;
        };

        const SisStudent& moved = byReference(d.students, "70000001");
        add(set(card(moved, moved.reference, QStringLiteral("VM0500"), true), "field5",
                QStringLiteral("1 Old Road")),
            QStringLiteral("update"));
        const SisStudent& same = byReference(d.students, "70000010");
        add(card(same, same.reference, QStringLiteral("VM0501"), true),
            QStringLiteral("unchanged"));
        const SisStudent& rekeyed = byReference(d.students, "70000011");
        add(card(rekeyed, QStringLiteral("OLD-0011"), QStringLiteral("VM0502"), true),
            QStringLiteral("re-key"));
        const SisStudent& blank = byReference(d.students, "70000003");
        add(card(blank, blank.reference, QStringLiteral(" "), true), QStringLiteral("new number"));
        const SisStudent& ordered = byReference(d.students, "70000002");
        add(set(set(card(ordered, ordered.reference, QStringLiteral("VM0503"), true), "Dateordered",
                    QStringLiteral("02/12/2026")),
                "queued", true),
            QStringLiteral("ordered"));
        const SisStudent& left = byReference(d.students, "70000008");
        add(set(card(left, left.reference, QStringLiteral("VM0400"), true), "Dateordered",
                QStringLiteral("15/03/2025")),
            QStringLiteral("left alone"));
        SisStudent gone;
        gone.surname = QStringLiteral("Former");
        gone.firstName = QStringLiteral("Fiona");
        gone.secondName = gone.thirdName = QLatin1String("");
        gone.dateOfBirth = QStringLiteral("30/11/2005");
        gone.candidateNumber = QStringLiteral("59990001");
        gone.yearGroup = QStringLiteral("Year 12");
        add(card(gone, QStringLiteral("69990001"), QStringLiteral("VM0300"), false),
            QStringLiteral("left alone"));
    }

    // Photos named by field1 (the reference); every third listed student has none.
    int listed = 0;
    for (const SisStudent& s : d.students) {
        if (s.listedRows() == 0) {
            continue;
        }
        if (listed++ % 3 == 2) {
            d.photosMissing << s.reference;
            continue;
        }
        writeFile(
            d.photoFolder + QLatin1Char('/') + s.reference + QStringLiteral(".jpg"),
            QByteArray::fromBase64(
                "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEm"
                "KzcvJik0KSEiMEExNDk7Pj4+JS5ESUM8SDc9Pjv/2wBDAQoLCw4NDhwQEBw7KCIoOzs7Ozs7Ozs7Ozs7"
                "Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozv/wAARCABAADADASIAAhEBAxEB/8QA"
                "FgABAQEAAAAAAAAAAAAAAAAAAAQF/8QAFRABAQAAAAAAAAAAAAAAAAAAABP/xAAYAQEBAAMAAAAAAAAA"
                "AAAAAAAAAQIDBP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ANWhRNQo2uJTQomoUBTQ"
                "omoUBLQoloUVkqoUS0KAqoUS0KAmoUS0KKqqhRLQoCqhRLQoCWhRLQoqqqFEtCgKqFEtCgP/2Q=="));
    }

    // The card product's settings.
    const QString eol = QStringLiteral("\r\n");
    QString reg = QStringLiteral("Windows Registry Editor Version 5.00") + eol + eol;
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix");
    auto key = [&](const QString& sub) {
        reg += QLatin1Char('[') + root + sub + QLatin1Char(']') + eol;
    };
    auto text = [&](const char* name, const QString& v) {
        reg +=
            QLatin1Char('"') + QLatin1String(name) + QStringLiteral("\"=") + regeditQuoted(v) + eol;
    };
    auto dword = [&](const char* name, unsigned v) {
        reg += QLatin1Char('"') + QLatin1String(name) +
               QStringLiteral("\"=dword:%1").arg(v, 8, 16, QLatin1Char('0')) + eol;
    };
    key(QString());
    reg += eol;
    key(QStringLiteral("\\Velmora"));
    text("DatabaseDir", d.folder + QLatin1Char('/'));
    text("imagedir", d.photoFolder + QLatin1Char('/'));
    reg += eol;
    key(QStringLiteral("\\Velmora\\fields"));
    dword("AutoQueue", 1);
    dword("PhotoRequired", 0);
    text("RequiredCustomFields", QStringLiteral("10"));
    text("ImageNamedByField", QStringLiteral("field1"));
    reg += eol;
    key(QStringLiteral("\\Velmora\\fields\\barcode"));
    dword("Autogenerate", 1);
    text("Header", QStringLiteral("VM"));
    text("Footer", QString());
    text("Inc", QStringLiteral("1"));
    text("lastno", QString::number(options.lastNumber));
    reg += eol;
    writeFile(d.registryFile, utf16leWithBom(reg));

    // The installation file holds the SIS password: only its owner may read it.
    QByteArray conf = "[sis]\nStudentConnectionString=Provider=MSDASQL.1;Password=";
    conf += options.password.toUtf8() +
            ";Persist Security Info=True;User ID=schadm;Data Source=Velmora\n\n[registry]\nFile=";
    conf += d.registryFile.toUtf8() + "\n";
    writeFile(d.confFile, conf, true);

    QByteArray env = "# The environment of a run on this installation.\n";
    env += "export ODBCSYSINI=" + shellQuoted(d.odbcSysIni).toUtf8() + "\n";
    env += "export ODBCINI=" + shellQuoted(d.odbcIni).toUtf8() + "\n";
    env += "export TELLAVO_CONF=" + shellQuoted(d.confFile).toUtf8() + "\n";
    writeFile(d.folder + QStringLiteral("/env.sh"), env);
    return d;
}

}  // namespace tellavo::sample
