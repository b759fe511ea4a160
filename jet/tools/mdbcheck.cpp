// tellavo-mdbcheck [--recover] FILE: checks an Access 2000-2003 database file.
// A journal of a commit that was cut off is reported and the file not checked
// (its pages are torn until the journal is rolled back), and nothing is
// written; --recover first does what the engine's next open would (rolls a
// hot journal back, sets aside one that is cut off or not the file's), then
// checks.
// Exit status: 0 sound, 1 faults found or a journal waits (each printed),
// 2 unreadable.
#include "jet/database.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

void printLine(const QString& s) {
    std::printf("%s\n", s.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    const bool recover = !args.isEmpty() && args.first() == QLatin1String("--recover");
    if (recover)
        args.removeFirst();
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: tellavo-mdbcheck [--recover] FILE\n");
        return 2;
    }
    const QString path = args.first();
    try {
        if (!QFileInfo(path).isFile())
            throw tellavo::jet::JetError(QStringLiteral("%1: no such database file").arg(path));
        if (recover) {
            for (const QString& line : tellavo::jet::recoverFile(path))
                printLine(line);
        } else {
            // Without --recover nothing is written, not even a journal set aside.
            const tellavo::jet::JournalReport journal = tellavo::jet::journalBeside(path);
            if (journal.state != tellavo::jet::JournalReport::None) {
                printLine(journal.text);
                return 1;
            }
        }
        // Opening alone tells an unreadable file from a faulty one.
        (void)tellavo::jet::Database::open(path);
    } catch (const tellavo::jet::JetError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const tellavo::jet::CheckReport report = tellavo::jet::checkDatabase(path);
    for (const QString& f : report.faults)
        printLine(f);
    if (report.ok()) {
        std::printf("%s: sound\n", QFile::encodeName(path).constData());
        return 0;
    }
    return 1;
}
