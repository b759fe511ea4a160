// tellavo-make-sis: writes a sample SIS database.
//   tellavo-make-sis [--students N] [--seed S] [--no-awkward] FILE
#include "sample/sis_database.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

// Exit status is 2 for a command line it refuses, 1 when writing the database throws, and 0 once
// the summary is printed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tellavo::sample::SisOptions options{1000, 1, true};
    QString file;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        // An option given last, with no value after it, matches no branch and ends in the final
        // else, because the file branch takes nothing that starts with "--".
        if (args[i] == QLatin1String("--students") && i + 1 < args.size()) {
            // The ++i consumes the value too, so after "--students x" the message below names 'x',
            // not the option.
            options.students = args[++i].toInt(&ok);
        } else if (args[i] == QLatin1String("--seed") && i + 1 < args.size()) {
            options.seed = args[++i].toUInt(&ok);
        } else if (args[i] == QLatin1String("--no-awkward")) {
            options.awkward = false;
        } else if (!args[i].startsWith(QLatin1String("--")) && file.isEmpty()) {
            // Only one file name is taken: a second finds file already set and is refused.
            file = args[i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tellavo-make-sis: bad argument '%s'\n",
                         args[i].toLocal8Bit().constData());
            return 2;
        }
    }
    if (file.isEmpty()) {
        std::fprintf(stderr,
                     "usage: tellavo-make-sis [--students N] [--seed S] [--no-awkward] FILE\n");
        return 2;
    }
    try {
        const auto students = tellavo::sample::writeSampleSis(file, options);
        // The row total is summed per student through listedRows(), so it can differ from the
        // student count printed beside it.
        int listed = 0;
        for (const auto& s : students) {
            listed += s.listedRows();
        }
        std::printf("%s: %zu students, %d rows for the student query\n",
                    file.toLocal8Bit().constData(), students.size(), listed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellavo-make-sis: %s\n", e.what());
        return 1;
    }
    return 0;
}
