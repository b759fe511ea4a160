// tellavo-sis-host: the sample SIS's file, written for a Windows build's tests
// under wine (sis_database_host.cpp), which cannot load SQLite for Linux.
//   tellavo-sis-host REQUEST.json
// The request is a JSON object: "op" is one of
//   create      the file "database" with the four tables (refuses an existing one)
//   add         adds "students" in one transaction; prints {"recids": [...]}
//   exec        runs "sql" on "database"
//   remove-all  empties the four tables of "database"
//   hash        prints {"hash": ...}, a crypt(3) hash of "password"
// Paths are Linux ones. A failure is said on standard error, with status 1.
#include "sample/sis_database.h"
#include "sample/sis_student_json.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

using namespace tellavo::sample;

QJsonObject answer(const QJsonObject& request) {
    const QString op = request.value(QStringLiteral("op")).toString();
    const QString database = request.value(QStringLiteral("database")).toString();
    if (op == QLatin1String("hash")) {
        return {{QStringLiteral("hash"),
                 hashSisPassword(request.value(QStringLiteral("password")).toString())}};
    }
    if (database.isEmpty()) {
        throw SisError(QStringLiteral("the request names no database"));
    }
    if (op == QLatin1String("create")) {
        SisDatabase::create(database);
        return {};
    }
    SisDatabase db = SisDatabase::open(database);
    if (op == QLatin1String("add")) {
        std::vector<SisStudent> students;
        for (const QJsonValue& v : request.value(QStringLiteral("students")).toArray()) {
            students.push_back(studentFromJson(v.toObject()));
        }
        db.addStudents(students);
        QJsonArray recids;
        for (const SisStudent& s : students) {
            recids.append(static_cast<double>(s.recid));
        }
        return {{QStringLiteral("recids"), recids}};
    }
    if (op == QLatin1String("exec")) {
        db.exec(request.value(QStringLiteral("sql")).toString());
        return {};
    }
    if (op == QLatin1String("remove-all")) {
        db.removeAllStudents();
        return {};
    }
    throw SisError(QStringLiteral("unknown op '%1'").arg(op));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tellavo-sis-host REQUEST.json\n");
        return 2;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tellavo-sis-host: cannot read %s: %s\n",
                     args[0].toLocal8Bit().constData(),
                     file.errorString().toLocal8Bit().constData());
        return 1;
    }
    QJsonParseError error;
    const QJsonDocument request = QJsonDocument::fromJson(file.readAll(), &error);
    if (!request.isObject()) {
        std::fprintf(stderr, "tellavo-sis-host: %s is no JSON object: %s\n",
                     args[0].toLocal8Bit().constData(),
                     error.errorString().toLocal8Bit().constData());
        return 1;
    }
    try {
        const QByteArray out =
            QJsonDocument(answer(request.object())).toJson(QJsonDocument::Compact);
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        std::fputc('\n', stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellavo-sis-host: %s\n", e.what());
        return 1;
    }
    return 0;
}
