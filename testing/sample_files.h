// The Access-made sample files beside the repository, and copies of files
// that a test may damage.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tellavo::testing {

// The path of a file in the shared sample folder, or empty when it is absent.
QString sharedJet(const QString& name);
// Every .mdb file there, by name; empty when the folder is absent.
QStringList sharedJetFiles();

// Copies source to target and lets its owner write it (the shared files are
// read-only). Raises std::runtime_error naming both when it cannot.
void copyForWriting(const QString& source, const QString& target);
// The same for the shared file name: target, or empty when the shared folder
// lacks the file.
QString copyOfShared(const QString& name, const QString& target);

// Overwrites bytes.size() bytes of the file at offset. Raises
// std::runtime_error naming the file when it cannot.
void overwriteBytes(const QString& path, qint64 offset, const QByteArray& bytes);
// Cuts the file to size bytes; raises std::runtime_error naming it when it cannot.
void cutFile(const QString& path, qint64 size);
// Replaces the one place where `text` is stored in the file (as one byte a
// character, as Jet's compressed text is, or as UTF-16) by `replacement` of the
// same length: a row changed behind its indexes' back. Raises
// std::runtime_error when the text is not there exactly once.
void replaceStoredText(const QString& path, const QString& text, const QString& replacement);
// size bytes of the file from offset (fewer at its end); raises when it cannot.
QByteArray bytesAt(const QString& path, qint64 offset, qint64 size);

// SHA-256 of a file's bytes, in hex; empty when it cannot be read.
QByteArray fileHash(const QString& path);

}  // namespace tellavo::testing
