// tellavo-mdbcheck FILE: checks an Access 2000-2003 database file.
// Exit status: 0 sound, 1 faults found (each printed), 2 unreadable.
#include "jet/database.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tellavo-mdbcheck FILE\n");
        return 2;
    }
    const QString path = args[1];
    try {
        // Opening alone tells an unreadable file from a faulty one.
        (void)tellavo::jet::Database::open(path);
    } catch (const tellavo::jet::JetError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const tellavo::jet::CheckReport report = tellavo::jet::checkDatabase(path);
    for (const QString& f : report.faults)
        std::printf("%s\n", f.toLocal8Bit().constData());
    if (report.ok()) {
        std::printf("%s: sound\n", QFile::encodeName(path).constData());
        return 0;
    }
    return 1;
}
