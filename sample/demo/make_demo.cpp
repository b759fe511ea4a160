// tellavo-make-demo: lays out the demo installation in a folder.
//   tellavo-make-demo [--students N] [--seed S] [--driver PATH] FOLDER
// Prints what it laid out; the environment for a run is in FOLDER/env.sh.
#include "sample/demo/demo_installation.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

// Returns 2 for bad arguments, before anything is written, 1 when the build fails and 0 when it
// succeeds.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tellavo::sample::DemoOptions options;
    // The path is a string literal fixed at build time; --driver replaces it.
    options.driverPath = QStringLiteral(TELLAVO_SISODBC_PATH);
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        // An option standing last has no value, so it fails this test, falls through to the else
        // and is itself named as the bad argument.
        if (args[i] == QLatin1String("--students") && i + 1 < args.size()) {
            // i now stands on the value, so for "--students x" the message names 'x'.
            options.students = args[++i].toInt(&ok);
        } else if (args[i] == QLatin1String("--seed") && i + 1 < args.size()) {
            options.seed = args[++i].toUInt(&ok);
        } else if (args[i] == QLatin1String("--driver") && i + 1 < args.size()) {
            options.driverPath = args[++i];
        } else if (!args[i].startsWith(QLatin1String("--")) && options.folder.isEmpty()) {
            // Only the first plain argument is taken: a second finds the folder set and is refused
            // below.
            options.folder = args[i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tellavo-make-demo: bad argument '%s'\n",
                         args[i].toLocal8Bit().constData());
            return 2;
        }
    }
    // An empty argument given as the folder also ends here.
    if (options.folder.isEmpty()) {
        std::fprintf(stderr,
                     "usage: tellavo-make-demo [--students N] [--seed S] [--driver PATH] FOLDER\n");
        return 2;
    }
    try {
        const auto d = tellavo::sample::buildDemoInstallation(options);
        // Adds up query rows, not students: one with two rows counts twice and one with none not
        // at all, so the figure can differ from the number of students.
        int listed = 0;
        for (const auto& s : d.students) {
            listed += s.listedRows();
        }
        std::printf("Demo installation in %s\n", d.folder.toLocal8Bit().constData());
        std::printf("  sample SIS      %s (%zu students, %d rows for the student query)\n",
                    d.sisFile.toLocal8Bit().constData(), d.students.size(), listed);
        std::printf("  ODBC            %s/odbcinst.ini, %s (DSN Velmora)\n",
                    d.odbcSysIni.toLocal8Bit().constData(), d.odbcIni.toLocal8Bit().constData());
        std::printf("  card database   %s (%zu cards)\n", d.patronFile.toLocal8Bit().constData(),
                    d.cards.size());
        // field10 is printed in quotes because one card's number is a single blank, which would
        // not show otherwise.
        for (const auto& c : d.cards) {
            std::printf("                    field1 %-9s field9 %-9s field10 '%s'  -> %s\n",
                        c.field1.toLocal8Bit().constData(), c.field9.toLocal8Bit().constData(),
                        c.field10.toLocal8Bit().constData(), c.role.toLocal8Bit().constData());
        }
        std::printf("  registry file   %s\n", d.registryFile.toLocal8Bit().constData());
        // The width of Qt's size type depends on the platform, so it is cast to match %lld.
        std::printf("  photos          %s/ (%lld listed students without a photo)\n",
                    d.photoFolder.toLocal8Bit().constData(),
                    static_cast<long long>(d.photosMissing.size()));
        std::printf("  installation    %s\n", d.confFile.toLocal8Bit().constData());
    } catch (const std::exception& e) {
        // The build finishes before the first line is printed, so when it fails, standard output
        // stays empty.
        std::fprintf(stderr, "tellavo-make-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
