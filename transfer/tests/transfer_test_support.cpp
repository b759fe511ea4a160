#include "transfer/tests/transfer_test_support.h"

#include "jet/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <stdexcept>

namespace tellavo::transfer::testing {

void RecordingServices::ShowError(const QString& text) {
    events << QStringLiteral("error: ") + text;
}
void RecordingServices::ShowInformation(const QString& text) {
    events << QStringLiteral("information: ") + text;
}
bool RecordingServices::AskYesNo(const QString& text) {
    events << QStringLiteral("ask: ") + text;
    return true;
}
void RecordingServices::ProcessMessages() {
    events << QStringLiteral("process");
    ++processed;
}
void RecordingServices::SetCursor(platform::TCursor cursor) {
    events << (cursor == platform::TCursor::crSQLWait ? QStringLiteral("cursor: wait")
                                                      : QStringLiteral("cursor: default"));
}
void RecordingServices::Terminate() {
    events << QStringLiteral("terminate");
    throw platform::ProgramTerminated{};
}
QStringList RecordingServices::boxes() const {
    QStringList result;
    for (const QString& e : events) {
        if (e.startsWith(QLatin1String("error: ")) ||
            e.startsWith(QLatin1String("information: "))) {
            result << e;
        }
    }
    return result;
}

void RecordingPanel::ShowPanel() {
    events << QStringLiteral("show");
    lineEvents << QStringLiteral("show");
}
void RecordingPanel::PutInProgress(StatusLine line) {
    const QString e = QStringLiteral("progress %1").arg(static_cast<int>(line));
    events << e;
    lineEvents << e;
}
void RecordingPanel::MarkDone(StatusLine line, const QString& suffix) {
    const QString e = QStringLiteral("done %1:").arg(static_cast<int>(line)) + suffix;
    events << e;
    lineEvents << e;
}
void RecordingPanel::ShowCounter(Counter counter, qint32 value) {
    (counter == Counter::NewRecords ? newRecords : changedRecords) = value;
    ++counterUpdates;
    events << QStringLiteral("%1 %2")
                  .arg(counter == Counter::NewRecords ? QLatin1String("new")
                                                      : QLatin1String("changed"))
                  .arg(value);
}
void RecordingPanel::AdvanceProgress(qint32 step) {
    position = qBound(0, position + step, 100);
    events << QStringLiteral("bar %1").arg(position);
}

namespace {
QString Escaped(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'"', QStringLiteral("\\\""));
    return text;
}
}  // namespace

void WriteRegistryFile(const QString& path, const std::vector<RegValue>& values) {
    // Group by key, keeping the order in which keys first appear.
    QStringList keys;
    QMap<QString, QStringList> lines;
    for (const RegValue& v : values) {
        const QString key = v.subkey.toLower();
        if (!keys.contains(key)) {
            keys << key;
        }
        QString line = u'"' + Escaped(v.name) + QStringLiteral("\"=");
        if (const auto* text = std::get_if<QString>(&v.data)) {
            line += u'"' + Escaped(*text) + u'"';
        } else {
            line += QStringLiteral("dword:%1").arg(std::get<quint32>(v.data), 8, 16, QChar(u'0'));
        }
        lines[key] << line;
    }
    QString out = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    out += QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix]\r\n\r\n");
    for (const QString& key : keys) {
        QString spelled;
        for (const RegValue& v : values) {
            if (v.subkey.toLower() == key) {
                spelled = v.subkey;
                break;
            }
        }
        out += QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\") + spelled +
               QStringLiteral("]\r\n");
        for (const QString& line : lines[key]) {
            out += line + QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out.toUtf8()) < 0) {
        throw std::runtime_error("cannot write the registry file " + path.toStdString());
    }
}

std::vector<RegValue> RegistryValues(const CardSettings& s) {
    std::vector<RegValue> v{
        {QStringLiteral("Velmora"), QStringLiteral("DatabaseDir"), s.databaseDir},
        {QStringLiteral("Velmora"), QStringLiteral("imagedir"), s.imagedir},
        {QStringLiteral("Velmora\\fields"), QStringLiteral("AutoQueue"), quint32(s.autoQueue)},
        {QStringLiteral("Velmora\\fields"), QStringLiteral("PhotoRequired"),
         quint32(s.photoRequired)},
        {QStringLiteral("Velmora\\fields"), QStringLiteral("RequiredCustomFields"),
         s.requiredCustomFields},
        {QStringLiteral("Velmora\\fields"), QStringLiteral("ImageNamedByField"),
         s.imageNamedByField},
        {QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("Autogenerate"),
         quint32(s.autogenerate)},
        {QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("Header"), s.header},
        {QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("Footer"), s.footer},
        {QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("Inc"), s.inc},
    };
    if (s.lastno) {
        v.push_back(
            {QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"), *s.lastno});
    }
    return v;
}

QString MakeCardDatabase(const QString& folder, const std::vector<CardRow>& rows,
                         bool withoutPhotoConsent) {
    const QString path = QDir(folder).filePath(QStringLiteral("Patron.mdb"));
    auto db = jet::Database::create(path);
    jet::TableDef details;
    details.name = QStringLiteral("Details");
    details.columns.push_back({QStringLiteral("ID"), jet::ColumnType::LongInteger, 0, true});
    for (int i = 1; i <= 10; ++i) {
        details.columns.push_back({QStringLiteral("field%1").arg(i), jet::ColumnType::Text, 255});
    }
    if (!withoutPhotoConsent) {
        details.columns.push_back({QStringLiteral("PhotoConsent"), jet::ColumnType::Boolean});
    }
    details.columns.push_back({QStringLiteral("ParentConsent"), jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("queued"), jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("Dateordered"), jet::ColumnType::Text, 50});
    details.indexes.push_back(
        {QStringLiteral("PrimaryKey"), {{QStringLiteral("ID"), true}}, true, true});
    details.indexes.push_back({QStringLiteral("field1"), {{QStringLiteral("field1"), true}}});
    db->createTable(details);
    for (CardRow row : rows) {
        if (withoutPhotoConsent) {
            std::erase_if(row,
                          [](const auto& v) { return v.first == QLatin1String("PhotoConsent"); });
        }
        db->insertRow(QStringLiteral("Details"), row);
    }
    return path;
}

CardTable ReadCardsWithEngine(const QString& mdbPath) {
    auto db = jet::Database::open(mdbPath);
    const jet::RowSet all = db->readAll(QStringLiteral("Details"));
    CardTable table;
    for (const auto& row : all.rows) {
        QMap<QString, QString> m;
        for (size_t c = 0; c < all.columns.size(); ++c) {
            const QVariant& v = row[c];
            QString text;
            if (v.isValid() && !v.isNull()) {
                text = v.typeId() == QMetaType::Bool
                           ? (v.toBool() ? QStringLiteral("1") : QStringLiteral("0"))
                           : v.toString();
            } else if (all.columns[c].type == jet::ColumnType::Boolean) {
                text = QStringLiteral("0");
            }
            m.insert(all.columns[c].name, text);
        }
        table.push_back(m);
    }
    return table;
}

namespace {
// RFC 4180 records as mdb-export writes them (quotes doubled inside).
std::vector<QStringList> ParseCsv(const QString& text) {
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u',') {
            record << field;
            field.clear();
            any = true;
        } else if (c == u'\n') {
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            any = false;
        } else if (c != u'\r') {
            field += c;
            any = true;
        }
    }
    if (any) {
        record << field;
        records.push_back(record);
    }
    return records;
}
}  // namespace

CardTable ReadCardsWithMdbExport(const QString& mdbPath) {
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {mdbPath, QStringLiteral("Details")});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error("mdb-export failed on " + mdbPath.toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    }
    const auto records = ParseCsv(QString::fromUtf8(p.readAllStandardOutput()));
    CardTable table;
    if (records.empty()) {
        return table;
    }
    const QStringList& header = records.front();
    for (size_t r = 1; r < records.size(); ++r) {
        QMap<QString, QString> m;
        for (qsizetype c = 0; c < header.size() && c < records[r].size(); ++c) {
            m.insert(header[c], records[r][c]);
        }
        table.push_back(m);
    }
    return table;
}

void MakeFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    f.write("\xFF\xD8\xFF\xD9", 4);
}

void MakeFolder(const QString& path) {
    if (!QDir().mkpath(path)) {
        throw std::runtime_error("cannot create folder " + path.toStdString());
    }
}

}  // namespace tellavo::transfer::testing
