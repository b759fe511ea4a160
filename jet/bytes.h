// Little-endian access to the bytes of pages, rows and definitions, with
// bounds checks: a read or write past the end of the block is a JetError.
#pragma once

#include "jet/jet_types.h"

#include <QByteArray>

namespace tellavo::jet {

quint16 getU16(const QByteArray& b, int at);
quint32 getU32(const QByteArray& b, int at);
void putU16(QByteArray& b, int at, quint16 v);
void putU32(QByteArray& b, int at, quint32 v);

}  // namespace tellavo::jet
