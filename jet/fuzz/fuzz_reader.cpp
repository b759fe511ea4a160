// libFuzzer target for the reader: open a buffer as a database file, read the
// catalog, every table's rows, and run the checker. Any JetError is fine; a
// crash, a sanitizer report or a hang is a fault.
#include "jet/database.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/tellavo-fuzz-jet-%1.mdb").arg(::getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        auto db = tellavo::jet::Database::open(path);
        for (const QString& t : db->tableNames()) {
            try {
                db->readAll(t);
            } catch (const tellavo::jet::JetError&) {
            }
        }
        (void)tellavo::jet::checkDatabase(path);
    } catch (const tellavo::jet::JetError&) {
    }
    return 0;
}
