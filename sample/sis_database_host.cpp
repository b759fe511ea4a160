// The sample SIS's file for a Windows build under wine: the Linux build's
// tellavo-sis-host writes it with SQLite for Linux, which serves the file to
// the Linux driver behind wine's odbc32. Each call is one request to it.
#include "sample/sis_database.h"
#include "sample/sis_student_json.h"
#include "testing/host_program.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#ifndef TELLAVO_SIS_HOST_TOOL
#error "TELLAVO_SIS_HOST_TOOL must name the Linux build's tellavo-sis-host"
#endif

namespace tellavo::sample {

// Nothing is held open between calls: each request names the file again and runs the tool anew.
// sis_database_sqlite.cpp defines this struct and the same members around a live SQLite handle, so
// a program can link only one of the two.
struct SisDatabase::Connection {
    QString hostFile;  // the file as the Linux tool names it
};

namespace {

// Writes the request as compact JSON into a temporary directory, runs the tool with that file's
// path as its only argument and parses what the tool printed on standard output. The directory is
// removed when this function leaves, by return or by exception, so the request file exists for as
// long as the tool runs. The file argument serves the error messages only; the tool learns its
// database from the request itself.
QJsonObject ask(const QString& file, QJsonObject request) {
    QTemporaryDir dir;
    const QString requestFile = dir.filePath(QStringLiteral("request.json"));
    QFile f(requestFile);
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The number of bytes written is compared too, so a short write, as on a full disk, raises an
    // error instead of sending half a request.
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        throw SisError(QStringLiteral("Sample SIS %1: cannot write the request for "
                                      "tellavo-sis-host: %2")
                           .arg(file, f.errorString()));
    }
    // Closing flushes QFile's buffer; without it the tool could read an empty or partial request.
    f.close();
    const QString tool = QStringLiteral(TELLAVO_SIS_HOST_TOOL);
    const testing::HostRun run =
        testing::runHostProgram(tool, {testing::hostPath(requestFile)}, 120000);
    const QString op = request.value(QStringLiteral("op")).toString();
    // The cases are told apart in this order: the tool did not start, it did not end, or it ended
    // with a status other than 0.
    if (!run.startError.isEmpty() || !run.finished || run.exitCode != 0) {
        throw SisError(QStringLiteral("Sample SIS %1: %2 by %3 failed (%4): %5")
                           .arg(file, op, tool,
                                !run.startError.isEmpty() ? run.startError
                                : run.finished ? QStringLiteral("status %1").arg(run.exitCode)
                                               : QStringLiteral("it did not end"),
                                QString::fromUtf8(run.err).trimmed()));
    }
    // Output that is not a JSON object becomes an empty one here without an error. Callers that
    // need a value check it themselves, as hashSisPassword and addStudents do.
    return QJsonDocument::fromJson(run.out).object();
}

QJsonObject request(const char* op, const QString& hostFile) {
    return {{QStringLiteral("op"), QLatin1String(op)}, {QStringLiteral("database"), hostFile}};
}

}  // namespace

QString hashSisPassword(const QString& password) {
    // No database is involved in this request, so "(account)" takes the place of the file name in
    // an error.
    const QString hash =
        ask(QStringLiteral("(account)"), {{QStringLiteral("op"), QStringLiteral("hash")},
                                          {QStringLiteral("password"), password}})
            .value(QStringLiteral("hash"))
            .toString();
    if (hash.isEmpty()) {
        throw SisError(QStringLiteral("Sample SIS: cannot hash the account password"));
    }
    return hash;
}

SisDatabase::SisDatabase(QString path, std::unique_ptr<Connection> connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

SisDatabase::SisDatabase(SisDatabase&&) noexcept = default;
SisDatabase& SisDatabase::operator=(SisDatabase&&) noexcept = default;
SisDatabase::~SisDatabase() = default;

SisDatabase SisDatabase::create(const QString& path) {
    if (QFile::exists(path)) {
        throw SisError(QStringLiteral("Sample SIS %1: the file exists already").arg(path));
    }
    // The existence check above uses the path as this build sees it, while requests carry the form
    // that hostPath gives.
    auto c = std::make_unique<Connection>(Connection{testing::hostPath(path)});
    ask(path, request("create", c->hostFile));
    return SisDatabase(path, std::move(c));
}

SisDatabase SisDatabase::open(const QString& path) {
    if (!QFile::exists(path)) {
        throw SisError(
            QStringLiteral("Sample SIS %1: cannot open: there is no such file").arg(path));
    }
    // No request is sent here, so a file that exists but is no database is not noticed until a
    // later call.
    return SisDatabase(path, std::make_unique<Connection>(Connection{testing::hostPath(path)}));
}

void SisDatabase::exec(const QString& sql) {
    QJsonObject r = request("exec", connection_->hostFile);
    r.insert(QStringLiteral("sql"), sql);
    ask(path_, r);
}

std::int64_t SisDatabase::addStudent(SisStudent& student) {
    // The student travels as a list of one, and only the new recid is copied back to the caller's
    // object.
    std::vector<SisStudent> one{student};
    addStudents(one);
    student.recid = one.front().recid;
    return student.recid;
}

void SisDatabase::addStudents(std::vector<SisStudent>& students) {
    QJsonObject r = request("add", connection_->hostFile);
    QJsonArray list;
    for (const SisStudent& s : students) {
        list.append(studentToJson(s));
    }
    r.insert(QStringLiteral("students"), list);
    const QJsonArray recids = ask(path_, r).value(QStringLiteral("recids")).toArray();
    // The numbers are matched to students by position, so the counts must agree. The check comes
    // before the first assignment, which leaves the students unchanged on a mismatch.
    if (recids.size() != static_cast<qsizetype>(students.size())) {
        throw SisError(QStringLiteral("Sample SIS %1: tellavo-sis-host gave %2 record numbers "
                                      "for %3 students")
                           .arg(path_)
                           .arg(recids.size())
                           .arg(students.size()));
    }
    for (size_t i = 0; i < students.size(); ++i) {
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53.
        students[i].recid = static_cast<std::int64_t>(recids[static_cast<qsizetype>(i)].toDouble());
    }
}

void SisDatabase::removeAllStudents() {
    ask(path_, request("remove-all", connection_->hostFile));
}

}  // namespace tellavo::sample
