// Windows: the file system itself finds a name in any case.
#include "platform/file_names.h"

#include <QDir>

#include <windows.h>

namespace tellavo::platform {

bool FileExistsIgnoringCase(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const DWORD a = ::GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

quint64 FolderReads() {
    return 0;  // no folder is read here
}

}  // namespace tellavo::platform
