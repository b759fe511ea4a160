// Page 0 of a Jet 4 file: the check that a file is one the engine reads and
// writes, and the RC4 mask over its header area.
#pragma once

#include <QByteArray>
#include <QString>

namespace tellavo::jet {

// Checks page 0: Jet 4, not encrypted, no password. JetError names the reason.
void checkHeaderPage(const QString& path, const QByteArray& page0);
// The header area of page 0 with its RC4 mask removed (or applied).
QByteArray unmaskHeader(const QByteArray& page0);

}  // namespace tellavo::jet
