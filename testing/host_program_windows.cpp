/*
 * Runs a host program through /bin/sh and gathers its output, errors and exit status from three
 * files in a temporary folder. The appearance of the status file, not the state of the QProcess,
 * decides whether the program has finished. Paths are translated by two functions that Wine adds
 * to kernel32, each looked up once; without them paths come back unchanged.
 */
#include "testing/host_program.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <windows.h>

namespace tellavo::testing {
namespace {

// A file that cannot be opened reads as empty, which for the status file leads to exit code -1.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

QString hostPath(const QString& path) {
    // Wine's own export: the Unix name of a Windows path.
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) {
        return path;  // not under wine
    }
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    char* unix = toUnix(wide.c_str());
    if (unix == nullptr) {
        return path;
    }
    // Copied before the buffer is freed, as it comes from the process heap and belongs to the
    // caller.
    const QString out = QString::fromUtf8(unix);
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

QString pathFromHost(const QString& hostPath) {
    // Wine's own export: the Windows name of a Unix path.
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    static const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos == nullptr) {
        return hostPath;  // not under wine
    }
    WCHAR* dos = toDos(hostPath.toUtf8().constData());
    if (dos == nullptr) {
        return QString();
    }
    const QString out = QDir::fromNativeSeparators(QString::fromWCharArray(dos));
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return out;
}

HostRun runHostProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    HostRun r;
    QTemporaryDir dir;
    const QString out = hostPath(dir.filePath(QStringLiteral("out")));
    const QString err = hostPath(dir.filePath(QStringLiteral("err")));
    // The shell creates its target before echo fills it, so the number goes to status.tmp and the
    // rename makes it appear under this name complete.
    const QString status = hostPath(dir.filePath(QStringLiteral("status")));
    // The status file is written last, and only once the program has ended.
    const QString script =
        QStringLiteral("\"$0\" \"$@\" >'%1' 2>'%2'; echo $? >'%3.tmp'; mv '%3.tmp' '%3'")
            .arg(out, err, status);
    // After -c, sh takes the word behind the script as $0 and the rest as $@. Program node with
    // the argument "a b" thus runs with one argument, without quoting by the caller.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral("-c"), script, program} + arguments);
    if (!p.waitForStarted()) {
        r.startError = p.errorString();
        return r;
    }
    const QString statusFile = dir.filePath(QStringLiteral("status"));
    const QDeadlineTimer deadline(timeoutMs);
    while (!QFile::exists(statusFile) && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
    p.waitForFinished(1000);
    // Looked up again because the file may have appeared after the deadline, during the last wait.
    if (!QFile::exists(statusFile)) {
        return r;
    }
    r.finished = true;
    r.out = readAll(dir.filePath(QStringLiteral("out")));
    r.err = readAll(dir.filePath(QStringLiteral("err")));
    bool ok = false;
    r.exitCode = readAll(statusFile).trimmed().toInt(&ok);
    // toInt gives 0 for text that is no number, which would pass for success.
    if (!ok) {
        r.exitCode = -1;
    }
    return r;
}

}  // namespace tellavo::testing
