/*
 * Learns how a folder's file system behaves by making small files there and looking at what comes
 * of it. A probe file that cannot be made or first opened raises an exception, so a broken setup
 * is not taken for an answer.
 */
#include "testing/file_system_probes.h"

#include "platform/os/file.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace tellavo::testing {
namespace {

// The file is closed again when f goes out of scope, so no handle from here disturbs the probe
// that follows.
QString probeFile(const QString& folder, const char* name) {
    const QString path = folder + u'/' + QString::fromLatin1(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot make the probe " + path.toStdString());
    }
    return path;
}

}  // namespace

bool NamesFoldCase(const QString& folder) {
    const QString path = probeFile(folder, "case-probe");
    // Only the lower-case name was made, so this one is found only where case is ignored.
    const bool folds = QFileInfo::exists(folder + QStringLiteral("/CASE-PROBE"));
    QFile::remove(path);
    return folds;
}

bool MakesSymbolicLinks(const QString& folder) {
    const QString target = probeFile(folder, "link-probe-target");
    const QString link = folder + QStringLiteral("/link-probe");
    const bool made = QFile::link(target, link) && QFileInfo(link).isSymbolicLink();
    QFile::remove(link);
    QFile::remove(target);
    return made;
}

bool KeepsOtherWritersOut(const QString& folder) {
    const QString path = probeFile(folder, "share-probe");
    os::Env& env = os::Env::system();
    os::OpenOptions first;
    first.access = os::Access::ReadWrite;
    first.denyOtherWriters = true;
    std::unique_ptr<os::File> held, second;
    if (!env.open(path, first, &held).ok()) {
        throw std::runtime_error("cannot open the probe " + path.toStdString());
    }
    os::OpenOptions other;
    other.access = os::Access::ReadWrite;
    // Only InUse counts; an open that fails for another reason gives false.
    const bool keptOut = env.open(path, other, &second).code() == os::Status::InUse;
    // Both handles go before the remove, since Windows can refuse to delete an open file.
    second.reset();
    held.reset();
    QFile::remove(path);
    return keptOut;
}

}  // namespace tellavo::testing
