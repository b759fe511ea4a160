#include "platform/file_names.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>

namespace tellavo::platform {

bool FileExistsIgnoringCase(const QString& path) {
    if (QFileInfo(path).isFile()) {
        return true;
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    if (name.isEmpty()) {
        return false;
    }
    QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash);
    if (folder.isEmpty()) {
        folder = QStringLiteral("/");
    }
    const QString folded = name.toCaseFolded();
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName.toCaseFolded() == folded) {
            // A folder of that name does not count, a link to a file does.
            found = QFileInfo(folder + u'/' + entryName).isFile();
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace tellavo::platform
