/*
 * Turns a time, a run id and a text into one log line, with OneLine making each line break a blank
 * so that one call adds one line, and leaves the writing, and raising on failure, to
 * AppendLogLine.
 */
#include "log/causes_log.h"

#include "log/error_log.h"

#include <QRandomGenerator>

namespace tellavo::errorlog {

QString CausesFilePath(const QString& folder) {
    return folder + u'/' + QStringLiteral("tellavo-causes.log");
}

QString NewRunId() {
    // Zero padding keeps the width at eight: a draw of 0x2a gives 0000002a.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                    QLatin1Char('0'));
}

QString OneLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const bool lineBreak = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
                               c == QChar(0x85) || c == QChar::LineSeparator ||
                               c == QChar::ParagraphSeparator;
        // One blank per character, so CR LF leaves two blanks.
        line += lineBreak ? QChar(u' ') : c;
    }
    return line;
}

QString CauseLine(const QDateTime& time, const QString& runId, const QString& text) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" run ") + runId +
           QStringLiteral(": ") + OneLine(text);
}

void AppendCauseLine(const QString& path, const QDateTime& time, const QString& runId,
                     const QString& text) {
    AppendLogLine(path, CauseLine(time, runId, text));
}

}  // namespace tellavo::errorlog
