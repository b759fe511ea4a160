#include "transfer/tests/transfer_test_support.h"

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
    // The question goes into events but is left out of boxes(), which keeps only the error and
    // information prefixes.
    events << QStringLiteral("ask: ") + text;
    return true;
}
void RecordingServices::ProcessMessages() {
    events << QStringLiteral("process");
    ++processed;
    // The count is raised before the callback runs, so the first call passes 1. An unset callback
    // is skipped.
    if (onProcess) {
        onProcess(processed);
    }
}
void RecordingServices::SetCursor(platform::TCursor cursor) {
    // Any cursor other than crSQLWait is recorded as the default one.
    events << (cursor == platform::TCursor::crSQLWait ? QStringLiteral("cursor: wait")
                                                      : QStringLiteral("cursor: default"));
}
void RecordingServices::WriteDiagnostic(const QString& text) {
    diagnostics << text;
}
void RecordingServices::Terminate() {
    events << QStringLiteral("terminate");
    // The function is declared noreturn, so it must leave by throwing. The event is recorded
    // first, and a test can still find it after catching the exception.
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
    // Every panel method adds one time and one event, so times[i] belongs to events[i]. Keep the
    // two in step when adding a method. lineEvents has no such pairing, because the counter and
    // bar calls skip it.
    times.push_back(std::chrono::steady_clock::now());
    events << QStringLiteral("show");
    lineEvents << QStringLiteral("show");
}
void RecordingPanel::PutInProgress(StatusLine line) {
    times.push_back(std::chrono::steady_clock::now());
    const QString e = QStringLiteral("progress %1").arg(static_cast<int>(line));
    events << e;
    lineEvents << e;
}
void RecordingPanel::MarkDone(StatusLine line, const QString& suffix) {
    times.push_back(std::chrono::steady_clock::now());
    const QString e = QStringLiteral("done %1:").arg(static_cast<int>(line)) + suffix;
    events << e;
    lineEvents << e;
}
void RecordingPanel::ShowWaiting(StatusLine line, const QString& text) {
    times.push_back(std::chrono::steady_clock::now());
    const QString e = QStringLiteral("waiting %1:").arg(static_cast<int>(line)) + text;
    events << e;
    lineEvents << e;
}
void RecordingPanel::ShowCounter(Counter counter, qint32 value) {
    // The conditional picks which member is assigned. Both start at -1, so a counter that was
    // never shown differs from one shown as 0.
    times.push_back(std::chrono::steady_clock::now());
    (counter == Counter::NewRecords ? newRecords : changedRecords) = value;
    ++counterUpdates;
    events << QStringLiteral("%1 %2")
                  .arg(counter == Counter::NewRecords ? QLatin1String("new")
                                                      : QLatin1String("changed"))
                  .arg(value);
}
void RecordingPanel::AdvanceProgress(qint32 step) {
    times.push_back(std::chrono::steady_clock::now());
    // Clamped before it is recorded: from 95, a step of 10 gives 100 and the event "bar 100".
    position = qBound(0, position + step, 100);
    events << QStringLiteral("bar %1").arg(position);
}

namespace {
QString Escaped(QString text) {
    // Backslashes must be doubled first. Done after the quotes, this would also double the
    // backslash that escapes each quote.
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'"', QStringLiteral("\\\""));
    return text;
}
}  // namespace

void WriteRegistryFile(const QString& path, const std::vector<RegValue>& values) {
    // Group by key, keeping the order in which keys first appear.
    QStringList keys;
    // The map sorts its keys, so the separate list above is what preserves the order of first
    // appearance.
    QMap<QString, QStringList> lines;
    for (const RegValue& v : values) {
        // Lower-casing merges subkeys that differ only in case into one section.
        const QString key = v.subkey.toLower();
        if (!keys.contains(key)) {
            keys << key;
        }
        QString line = u'"' + Escaped(v.name) + QStringLiteral("\"=");
        if (const auto* text = std::get_if<QString>(&v.data)) {
            line += u'"' + Escaped(*text) + u'"';
        } else {
            // Eight hex digits padded with zeros: 1 becomes dword:00000001.
            line += QStringLiteral("dword:%1").arg(std::get<quint32>(v.data), 8, 16, QChar(u'0'));
        }
        lines[key] << line;
    }
    QString out = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    out += QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix]\r\n\r\n");
    for (const QString& key : keys) {
        // The section heading uses the spelling of the first value that has this key, not the
        // lower-cased form.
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
    // Flags are cast to quint32 to select the number alternative of the variant, so they are
    // written as dwords. Inc and lastno stay text.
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
    // Without a lastno the value is absent from the file altogether, which is different from an
    // empty text.
    if (s.lastno) {
        v.push_back(
            {QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"), *s.lastno});
    }
    return v;
}

OpenCards OpenCardDataset(const QString& mdbPath) {
    OpenCards open;
    open.connection = std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection2"));
    open.connection->setConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + mdbPath +
        QStringLiteral(";Persist Security Info=False"));
    open.connection->setConnected(true);
    // The query is given a raw pointer to the connection. OpenCards declares the connection first,
    // so it is destroyed after the query.
    open.query =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery2"), open.connection.get());
    open.query->setSQL(QStringLiteral("select * from details"));
    open.query->Open();
    open.query->First();
    return open;
}

QStringList PassBoxes(const QStringList& logLines, int inserted, int modified) {
    QStringList boxes;
    for (const QString& line : logLines) {
        // Cuts the fixed prefix by length without checking that it is there, so each line must
        // begin with it. Nothing is put between the remainder and "log created"; a separator has
        // to come from the log line. The "information: " prefix matches what ShowInformation
        // records, so the result compares directly with boxes().
        boxes << QStringLiteral("information: Insert Error for student  ") +
                     line.mid(QStringLiteral("Error inserting into Velmora ").size()) +
                     QStringLiteral("log created");
    }
    boxes << QStringLiteral(
                 "information: Update complete, %1 new Records Inserted, %2 Records Modified")
                 .arg(inserted)
                 .arg(modified);
    return boxes;
}

void MakeFile(const QString& path) {
    QFile f(path);
    // Replaces an existing file. The parent folder must already exist, because opening does not
    // create it.
    if (!f.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    // The file ends up four bytes long, not zero.
    f.write("\xFF\xD8\xFF\xD9", 4);
}

void MakeFolder(const QString& path) {
    // Creates missing parents too, and succeeds if the folder already exists.
    if (!QDir().mkpath(path)) {
        throw std::runtime_error("cannot create folder " + path.toStdString());
    }
}

// The row is taken by value, so the caller's copy is unchanged and one base row can serve several
// cases.
CardRow With(CardRow row, const CardRow& changes) {
    for (const auto& [column, value] : changes) {
        bool replaced = false;
        // The search does not stop at the first match, so a column listed twice gets the new value
        // in both places. Names are compared with case, and replaced columns keep their position.
        // Changing field5 in a row that has it leaves the length alone; a column not found is
        // added at the end.
        for (auto& [c, v] : row) {
            if (c == column) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) {
            row.push_back({column, value});
        }
    }
    return row;
}

}  // namespace tellavo::transfer::testing
