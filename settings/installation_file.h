// What the installation file's loader asks of the platform: where the file
// is by default, its bytes and who may read it, and whether the settings are
// in a registry file (installation_posix.cpp, installation_windows.cpp).
#pragma once

#include "settings/installation.h"

#include <QByteArray>
#include <QString>

namespace tellavo::settings::detail {

// Nothing here may quote a line of the file: the connection string holds a password.
[[noreturn]] inline void fail(const QString& file, const QString& what) {
    throw InstallationError(QStringLiteral("The installation file %1 %2").arg(file, what));
}

struct InstallationFileRead {
    QByteArray bytes;
    bool readableByOthers = false;
};

// Raises InstallationError naming the file when it is missing, unreadable,
// not a regular file or larger than kMaxInstallationFileSize.
InstallationFileRead readInstallationFile(const QString& file);
constexpr qint64 kMaxInstallationFileSize = 1024 * 1024;

QString defaultInstallationFile();

// Linux keeps the registry in a file the installation names ([registry]
// File); Windows has the registry itself.
extern const bool kSettingsInRegistryFile;

}  // namespace tellavo::settings::detail
