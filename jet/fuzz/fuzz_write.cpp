// libFuzzer target for writes into damaged files: open a buffer as a
// database, insert a row into each table and run an update on it, then check
// the file. Refusals are fine; a crash, a sanitizer report or a hang is not.
#include "jet/database.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tellavo::jet;
    static const QString path =
        QDir::tempPath() + QStringLiteral("/tellavo-fuzz-jetw-%1.mdb").arg(::getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        auto db = Database::open(path);
        for (const QString& t : db->tableNames()) {
            try {
                const auto cols = db->columns(t);
                std::vector<std::pair<QString, QVariant>> values;
                for (const auto& c : cols)
                    if (c.type == ColumnType::Text)
                        values.emplace_back(c.name, QStringLiteral("S1"));
                db->insertRow(t, values);
                for (const auto& c : cols)
                    if (c.type == ColumnType::Text) {
                        db->execute(QStringLiteral("update %1 set %2 = '%3' where %2 = 'S1'")
                                        .arg(t, c.name, QString(200, QLatin1Char('x'))));
                        break;
                    }
            } catch (const JetError&) {
            }
        }
        (void)checkDatabase(path);
    } catch (const JetError&) {
    }
    return 0;
}
