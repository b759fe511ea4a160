// Runs a program of the host the tests run on (mdb-export, node): on Linux
// directly; in a Windows build under wine, the Linux program through /bin/sh,
// its output through files (wine hands a Linux child no pipes) and its file
// arguments as Linux paths.
//
// Thread: any.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tellavo::testing {

struct HostRun {
    QString startError;  // empty when it started
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to timeoutMs for the program to end.
HostRun runHostProgram(const QString& program, const QStringList& arguments, int timeoutMs);

// A path as the host's programs name it: the same on Linux; under wine the
// Unix path of a Windows one (C:\users\... lies in the wine prefix).
QString hostPath(const QString& path);
// The other way: a path the host names, as this program names it (under
// wine the Windows path of a Unix one; empty where wine has none).
QString pathFromHost(const QString& hostPath);

}  // namespace tellavo::testing
