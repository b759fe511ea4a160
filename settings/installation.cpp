/*
 * Turns the installation file into an Installation in one pass over its lines, and decides which
 * file that is. loadInstallation keeps the current section while it walks the lines, stores the
 * settings it knows, and checks for required ones only after the last line, so sections and names
 * may come in any order. Refusals go through detail::fail, and the code after such a call relies
 * on it not returning. What differs between platforms comes from detail: the default path, the
 * reading of the file, and whether a registry file is needed at all.
 */
#include "settings/installation.h"

#include "settings/installation_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace tellavo::settings {
namespace {

using detail::fail;

// Strips spaces and tabs only; other white space stays part of the text. The kept range is [b, e):
// "  a b " gives b = 2 and e = 5, so "a b", and a text of blanks alone gives an empty string.
QString trimBlanks(const QString& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) {
        --e;
    }
    return s.mid(b, e - b);
}

}  // namespace

// Splits the picture into fields and separators first, then judges both lists: "d/MM/yyyy" becomes
// d, MM, yyyy with "/" twice. Letters count by case, so "D/MM/yyyy" is refused.
bool isShortDatePicture(const QString& picture) {
    // Fields: runs of d, M or y; separators: what lies between them.
    QStringList fields;
    QStringList separators;
    QString separator;
    qsizetype i = 0;
    const qsizetype n = picture.size();
    while (i < n) {
        const QChar c = picture[i];
        if (c == u'd' || c == u'M' || c == u'y') {
            qsizetype j = i;
            while (j < n && picture[j] == c) {
                ++j;
            }
            // From the second field on, the separator is stored even when empty, so that
            // "dMM/yyyy" is caught by the length check below.
            if (!fields.isEmpty()) {
                separators << separator;
            } else if (!separator.isEmpty()) {
                return false;  // text before the first field
            }
            separator.clear();
            fields << picture.mid(i, j - i);
            i = j;
            continue;
        }
        // Other letters, digits, quotes and control characters can't be separators; quotes would
        // begin literal text in a date picture.
        if (c.isLetterOrNumber() || c == u'\'' || c == u'"' ||
            c.category() == QChar::Other_Control) {
            return false;
        }
        separator += c;
        ++i;
    }
    // The separator is cleared at each field, so anything left here trails the last one, as in
    // "d/M/yyyy.".
    if (fields.size() != 3 || !separator.isEmpty()) {
        return false;  // three fields, and nothing after the last
    }
    for (const QString& sep : separators) {
        // One to three UTF-16 units are allowed, so "d. M. yyyy" passes with ". ".
        if (sep.isEmpty() || sep.size() > 3) {
            return false;
        }
    }
    int day = 0;
    int month = 0;
    int year = 0;
    for (const QString& f : fields) {
        // Each comparison adds 0 or 1. "d/d/yyyy" ends with day at 2, and "ddd/M/yyyy" with day at
        // 0, so both fail the test for exactly one of each.
        day += f == u"d" || f == u"dd";
        month += f == u"M" || f == u"MM";
        year += f == u"yyyy";
    }
    return day == 1 && month == 1 && year == 1;
}

QString installationFilePath() {
    // A TELLAVO_CONF that is set but empty counts as not set.
    const QString env = qEnvironmentVariable("TELLAVO_CONF");
    return env.isEmpty() ? detail::defaultInstallationFile() : env;
}

Installation loadInstallation(const QString& file) {
    detail::InstallationFileRead read = detail::readInstallationFile(file);
    QByteArray& bytes = read.bytes;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    const QString text = QString::fromUtf8(bytes);

    Installation inst;
    inst.file = file;
    inst.readableByOthers = read.readableByOthers;
    // These flags record that a name was seen, whatever its value, so a repeat is refused even
    // after an empty first value, and "missing" can be told from "empty" at the end.
    bool haveConnection = false;
    bool haveRegistry = false;
    bool haveShortDate = false;
    bool haveStatement = false;
    bool haveUnattended = false;
    QString section;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i + 1);
        QString line = lines[i];
        // Splitting at \n leaves the \r of a Windows line end, which trimBlanks doesn't remove;
        // "[sis]\r" would then fail the test for its closing ].
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        line = trimBlanks(line);
        // A comment must be a line of its own: # or ; after a value stays in that value.
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                fail(file, QStringLiteral("has a section line without its closing ] at line %1")
                               .arg(lineNo));
            }
            // A section may be opened again later. Until the first one the name is empty, and
            // settings there match nothing below.
            section = trimBlanks(line.mid(1, line.size() - 2));
            continue;
        }
        // Only the first = divides the line, since a connection string has its own:
        // "StudentConnectionString=DSN=a;UID=b" keeps "DSN=a;UID=b" as its value.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            fail(file, QStringLiteral("has a line that is neither [section] nor name=value at "
                                      "line %1")
                           .arg(lineNo));
        }
        const QString name = trimBlanks(line.left(eq));
        const QString value = trimBlanks(line.mid(eq + 1));
        // Section and setting names match in any case. One that matches no branch below is passed
        // over without an error.
        const auto is = [](const QString& a, const char* b) {
            return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
        };
        if (is(section, "sis") && is(name, "StudentConnectionString")) {
            if (haveConnection) {
                fail(file, QStringLiteral("sets [sis] StudentConnectionString twice (line %1)")
                               .arg(lineNo));
            }
            haveConnection = true;
            inst.studentConnectionString = value;
        } else if (is(section, "registry") && is(name, "File")) {
            if (haveRegistry) {
                fail(file, QStringLiteral("sets [registry] File twice (line %1)").arg(lineNo));
            }
            haveRegistry = true;
            inst.registryFile = value;
        } else if (is(section, "forms") && is(name, "ShortDate")) {
            if (haveShortDate) {
                fail(file, QStringLiteral("sets [forms] ShortDate twice (line %1)").arg(lineNo));
            }
            haveShortDate = true;
            // An empty ShortDate is accepted and means the same as leaving it out.
            if (!value.isEmpty() && !isShortDatePicture(value)) {
                fail(file, QStringLiteral("has a ShortDate in its [forms] section that is not d or "
                                          "dd, M or MM and yyyy with a separator between each "
                                          "two, as in d/MM/yyyy (line %1)")
                               .arg(lineNo));
            }
            inst.shortDate = value;
        } else if (is(section, "sis") && is(name, "Statement")) {
            if (haveStatement) {
                fail(file, QStringLiteral("sets [sis] Statement twice (line %1)").arg(lineNo));
            }
            haveStatement = true;
            inst.studentStatement = value;
        } else if (is(section, "run") && is(name, "Unattended")) {
            if (haveUnattended) {
                fail(file, QStringLiteral("sets [run] Unattended twice (line %1)").arg(lineNo));
            }
            haveUnattended = true;
            if (value == u"1" || is(value, "yes") || is(value, "true")) {
                inst.unattended = true;
            } else if (value.isEmpty() || value == u"0" || is(value, "no") || is(value, "false")) {
                inst.unattended = false;
            } else {
                fail(file, QStringLiteral("has an Unattended in its [run] section that is neither "
                                          "1 nor 0 (line %1)")
                               .arg(lineNo));
            }
        }
    }
    if (!haveConnection) {
        fail(file, QStringLiteral("has no StudentConnectionString in its [sis] section"));
    }
    if (inst.studentConnectionString.isEmpty()) {
        fail(file, QStringLiteral("has an empty StudentConnectionString in its [sis] section"));
    }
    if (!detail::kSettingsInRegistryFile) {
        // The settings are in the system's registry: a [registry] File, as a
        // file copied from a Linux machine has it, is not used.
        inst.registryFile.clear();
        return inst;
    }
    if (!haveRegistry) {
        fail(file, QStringLiteral("has no File in its [registry] section"));
    }
    if (inst.registryFile.isEmpty()) {
        fail(file, QStringLiteral("has an empty File in its [registry] section"));
    }
    // Resolving against the installation file, not the working directory, gives the same path
    // wherever the program is started. With /etc/tellavo/tellavo.conf, "../velmora.reg" becomes
    // /etc/velmora.reg, as cleanPath folds the "..".
    if (QFileInfo(inst.registryFile).isRelative()) {
        inst.registryFile =
            QDir::cleanPath(QFileInfo(file).absolutePath() + u'/' + inst.registryFile);
    }
    return inst;
}

}  // namespace tellavo::settings
