// The causes file: tellavo-causes.log beside query.log. Every line the
// program writes for the administrator about why something failed (the text
// of AppServices::WriteDiagnostic) is appended to it as well, with the time
// and the id of the run that wrote it, so that a person who was not watching
// standard error can still find it. Appended exactly as the error log's lines
// are (AppendLogLine: under a lock, flushed, closed every line).
//
// Thread: any; no state.
#pragma once

#include <QDateTime>
#include <QString>

namespace tellavo::errorlog {

// The folder, the separator and "tellavo-causes.log".
QString CausesFilePath(const QString& folder);

// An id that tells one run's lines from another's: eight hexadecimal digits.
QString NewRunId();

// "2026-12-21 08:50:01 run 1a2b3c4d: " and the text, every line break in it
// made a blank.
QString CauseLine(const QDateTime& time, const QString& runId, const QString& text);

// Appends CauseLine(...) to the file; raises InOutError as AppendLogLine does.
void AppendCauseLine(const QString& path, const QDateTime& time, const QString& runId,
                     const QString& text);

// The text with every line break (CR, LF, VT, FF, NEL, U+2028, U+2029) made a blank.
QString OneLine(const QString& text);

}  // namespace tellavo::errorlog
