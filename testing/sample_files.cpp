/*
 * Finds the shared sample databases, makes writable copies of them, and changes or reads bytes in
 * a file so that tests can damage it in a controlled way. A shared file that is absent gives a
 * null name, which callers must check; the copying and changing helpers throw when an operation
 * fails. The changes are made in place, so they belong on a copy and not on a shared file.
 */
#include "testing/sample_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace tellavo::testing {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

}  // namespace

QString sharedJet(const QString& name) {
    const QString path = QStringLiteral(TELLAVO_SHARED_JET "/") + name;
    return QFileInfo::exists(path) ? path : QString();
}

QStringList sharedJetFiles() {
    const QDir folder(QStringLiteral(TELLAVO_SHARED_JET));
    QStringList out;
    for (const QString& f : folder.entryList({QStringLiteral("*.mdb")}, QDir::Files, QDir::Name)) {
        out << folder.filePath(f);
    }
    return out;
}

void copyForWriting(const QString& source, const QString& target) {
    // QFile::copy does not overwrite, so a target that already exists is a failure here.
    if (!QFile::copy(source, target)) {
        fail(QStringLiteral("cannot copy %1 to %2").arg(source, target));
    }
    // The copy takes over the source's permissions, so a read-only sample would give a copy that
    // cannot be changed.
    if (!QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(QStringLiteral("cannot make %1 writable").arg(target));
    }
}

QString copyOfShared(const QString& name, const QString& target) {
    const QString source = sharedJet(name);
    if (source.isEmpty()) {
        return QString();
    }
    copyForWriting(source, target);
    return target;
}

void overwriteBytes(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile f(path);
    // ReadWrite keeps the rest of the file, where WriteOnly alone would empty it. The flush brings
    // out a write error while it can still be reported.
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset) || f.write(bytes) != bytes.size() ||
        !f.flush()) {
        fail(QStringLiteral("cannot write %1 bytes at %2 of %3: %4")
                 .arg(bytes.size())
                 .arg(offset)
                 .arg(path, f.errorString()));
    }
}

void cutFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.resize(size)) {
        fail(QStringLiteral("cannot cut %1 to %2 bytes: %3")
                 .arg(path)
                 .arg(size)
                 .arg(f.errorString()));
    }
}

void replaceStoredText(const QString& path, const QString& text, const QString& replacement) {
    // Equal length keeps every later byte at its offset.
    if (replacement.size() != text.size()) {
        fail(QStringLiteral("%1 and %2 differ in length").arg(text, replacement));
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    }
    const QByteArray all = f.readAll();
    f.close();
    // The text is sought first as one byte per character, then as UTF-16: Anna is 4 bytes in one
    // form and 8 in the other. Only the first form found is replaced.
    const QByteArray forms[2][2] = {
        {text.toLatin1(), replacement.toLatin1()},
        {QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2),
         QByteArray(reinterpret_cast<const char*>(replacement.utf16()), replacement.size() * 2)}};
    for (const auto& form : forms) {
        const qsizetype at = all.indexOf(form[0]);
        if (at < 0) {
            continue;
        }
        // Searching on from at + 1 also finds an overlapping second match; with two places to
        // choose from, nothing is written.
        if (all.indexOf(form[0], at + 1) >= 0) {
            fail(QStringLiteral("%1 is in %2 more than once").arg(text, path));
        }
        overwriteBytes(path, at, form[1]);
        return;
    }
    fail(QStringLiteral("%1 is not in %2").arg(text, path));
}

QByteArray bytesAt(const QString& path, qint64 offset, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) {
        fail(QStringLiteral("cannot read at %1 of %2: %3").arg(offset).arg(path, f.errorString()));
    }
    // Near the end of the file this gives fewer than size bytes, without an error.
    return f.read(size);
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // An unreadable file gives an empty hash, so two missing files compare as equal.
        return {};
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

}  // namespace tellavo::testing
