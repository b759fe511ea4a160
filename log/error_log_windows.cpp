// Windows: the log in the active ANSI code page, converted by the system
// (WideCharToMultiByte with no flags: the best fit where Windows defines one,
// else the code page's default character); appended through a handle that
// lets others read but not write meanwhile.
#include "log/error_log.h"

#include "log/error_log_platform.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <shlobj.h>

namespace tellavo::errorlog {
namespace {

QString systemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString s = n != 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(n)).trimmed()
                       : QStringLiteral("error %1").arg(code);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    return s;
}

std::wstring wide(const QString& s) {
    return s.toStdWString();
}

QByteArray toAnsiCodePage(const QString& text) {
    if (text.isEmpty()) {
        return QByteArray();
    }
    const auto* units = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, units, length, nullptr, 0, nullptr, nullptr);
    QByteArray out(n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, units, length, out.data(), n, nullptr, nullptr);
    return out;
}

// Creates the folder and every missing folder above it; 0 or the reason.
DWORD makeFolders(const QString& folder) {
    std::wstring full(MAX_PATH, L'\0');
    const std::wstring given = wide(QDir::toNativeSeparators(folder));
    DWORD n =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(),
                               nullptr);
    }
    if (n == 0) {
        return ::GetLastError();
    }
    full.resize(n);
    const int rc = ::SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
    if (rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS) {
        return 0;
    }
    return static_cast<DWORD>(rc);
}

}  // namespace

QString PathDirectory(const QString& path) {
    return PathDirectoryWindows(path);
}

QString LogFilePath(const QString& folder) {
    return folder + QStringLiteral("\\query.log");
}

QString CurrentFolder() {
    std::wstring dir(MAX_PATH, L'\0');
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    if (n >= dir.size()) {
        dir.resize(n);
        n = ::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    }
    dir.resize(n);
    return QString::fromStdWString(dir);
}

bool AppendLogLine(const QString& path, const QString& line) {
    // 1-2: the folder, when it is missing; whether that worked shows when
    // opening, and why it did not is kept for that report.
    const QString folder = PathDirectory(path);
    DWORD folderError = 0;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        folderError = makeFolders(folder);
    }
    const std::wstring name = wide(path);
    // 3: the file, empty, when there is none (a folder of that name does not count).
    DWORD createError = 0;
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        HANDLE made = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            ::CloseHandle(made);
        } else if (::GetLastError() != ERROR_FILE_EXISTS) {
            createError = ::GetLastError();
        }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw InOutError(QStringLiteral("Cannot open the log file %1: it is a folder").arg(path));
    }

    // 4: open for appending; the file must exist. Readers may read meanwhile;
    // a second writer is refused by the sharing mode at once.
    HANDLE h = ::CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        if (missing && folderError != 0) {
            throw InOutError(QStringLiteral("Cannot create the folder %1 for the log file %2: %3")
                                 .arg(folder, path, systemText(folderError)));
        }
        if (missing && createError != 0) {
            throw InOutError(QStringLiteral("Cannot create the log file %1: %2")
                                 .arg(path, systemText(createError)));
        }
        if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) {
            throw InOutError(
                QStringLiteral("Cannot write the log file %1: another program is writing it")
                    .arg(path));
        }
        throw InOutError(
            QStringLiteral("Cannot open the log file %1: %2").arg(path, systemText(e)));
    }
    // 5-6: the line and CR LF, then flushed to the disk.
    QString failure;
    const QByteArray bytes = toAnsiCodePage(line) + "\r\n";
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(h, bytes.constData() + done, chunk, &wrote, nullptr) || wrote == 0) {
            const DWORD e =
                wrote == 0 && ::GetLastError() == 0 ? ERROR_DISK_FULL : ::GetLastError();
            failure = QStringLiteral("Cannot write the log file %1: %2").arg(path, systemText(e));
            break;
        }
        done += wrote;
    }
    if (failure.isEmpty() && !::FlushFileBuffers(h)) {
        failure = QStringLiteral("Cannot flush the log file %1: %2")
                      .arg(path, systemText(::GetLastError()));
    }
    // 7: the close runs in every case; the first failure is the one reported.
    if (!::CloseHandle(h) && failure.isEmpty()) {
        failure = QStringLiteral("Cannot close the log file %1: %2")
                      .arg(path, systemText(::GetLastError()));
    }
    if (!failure.isEmpty()) {
        throw InOutError(failure);
    }
    return true;
}

}  // namespace tellavo::errorlog
