// The error log: one line appended per failed student, CR LF ended, in the
// locale's character set. The file is opened and closed for every line.
#pragma once

#include <QString>

#include <stdexcept>

namespace tellavo::errorlog {

// The run time's input/output failure.
class InOutError : public std::runtime_error {
  public:
    explicit InOutError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Appends line + CR LF to the file, creating its folder and the file when
// missing; raises InOutError on failure. Returns true whenever it returns.
bool AppendLogLine(const QString& path, const QString& line);

// The folder part of a path with this platform's delimiters ('/' and NUL).
QString PathDirectory(const QString& path);
// The same with the Windows delimiters ('\\', ':' and NUL).
QString PathDirectoryWindows(const QString& path);

// The log file of a pass: the folder, the separator and "query.log".
QString LogFilePath(const QString& folder);

}  // namespace tellavo::errorlog
