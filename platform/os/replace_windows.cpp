// A copy put in place of a file, on Windows: ReplaceFileW keeps the file's
// attributes, ACLs, creation time and short name, so the copy needs nothing
// beforehand; a file another program holds open (without letting it be
// deleted) cannot be replaced, which shows as InUse at the replace.
#include "platform/os/file.h"

#include <windows.h>

namespace tellavo::os {

namespace {

const wchar_t* wide(const QString& path) {
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

QString systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString out = n ? QString::fromWCharArray(text, int(n)).trimmed()
                    : QStringLiteral("system error %1").arg(error);
    LocalFree(text);
    return out;
}

bool heldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_ACCESS_DENIED;
}

}  // namespace

Status Env::replaceable(const QString& path) {
    const QString native = QString(path).replace(u'/', u'\\');
    const DWORD attributes = GetFileAttributesW(wide(native));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return Status(Status::Other,
                      QStringLiteral("its attributes cannot be read: %1").arg(systemText(e)),
                      long(e));
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Status(Status::Other,
                      QStringLiteral("its name is a symbolic link or junction, which a copy put "
                                     "in its place would replace"));
    // No access asked: only the number of names is read, whoever holds it.
    HANDLE h = CreateFileW(wide(native), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return Status(Status::Other,
                      QStringLiteral("its attributes cannot be read: %1").arg(systemText(e)),
                      long(e));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (known && info.nNumberOfLinks > 1)
        return Status(Status::Other,
                      QStringLiteral("it has %1 names (hard links), and a copy put in its place "
                                     "would leave the others on the file as it was")
                          .arg(info.nNumberOfLinks));
    return {};
}

Status Env::keepAttributes(const QString&, const QString&) {
    return {};
}

bool Env::openFilesBlockReplace() {
    return true;
}

Status Env::replaceKeeping(const QString& copy, const QString& path) {
    const QString from = QString(copy).replace(u'/', u'\\');
    const QString to = QString(path).replace(u'/', u'\\');
    if (ReplaceFileW(wide(to), wide(from), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
        return {};
    const DWORD e = GetLastError();
    return Status(
        heldOpen(e) ? Status::InUse : Status::Other,
        QStringLiteral("%1 cannot be put in the place of %2: %3").arg(copy, path, systemText(e)),
        long(e));
}

}  // namespace tellavo::os
