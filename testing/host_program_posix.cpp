/*
 * Runs the program directly through QProcess and leaves paths as they are.
 */
#include "testing/host_program.h"

#include <QProcess>

namespace tellavo::testing {

HostRun runHostProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    HostRun r;
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted()) {
        r.startError = p.errorString();
        return r;
    }
    // On a timeout the program is killed and waited for; finished stays false and its output is
    // not collected.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.finished = true;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // After a crash exitCode() has no valid meaning, so -1 stands in.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString hostPath(const QString& path) {
    return path;
}

QString pathFromHost(const QString& hostPath) {
    return hostPath;
}

}  // namespace tellavo::testing
