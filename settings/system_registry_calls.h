// The Win32 registry calls of SystemRegistryStore, kept apart from the
// registry file's names (registry_file.h declares REG_SZ and its kin as the
// file format's, which windows.h would redefine). Keys are paths below
// HKEY_LOCAL_MACHINE ("SOFTWARE\Halvorix\Velmora"), always in the 32-bit view.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tellavo::settings::win32 {

struct ValueRead {
    bool keyExists = false;
    bool valueExists = false;
    quint32 type = 0;
    QByteArray data;
    QString why;          // when the key or the value is not there, or cannot be read
    bool failed = false;  // the registry could not be read (not: is absent)
};
ValueRead readValue(const QString& key, const QString& name);

// nullopt when the key (or, while it is missing, the nearest key above it)
// may be written by this process; else why not.
std::optional<QString> mayWrite(const QString& key);

struct SetResult {
    bool ok = false;
    bool creatingKey = false;  // the failure came creating the key
    QString why;
};
SetResult setText(const QString& key, const QString& name, const QString& text);
std::optional<QString> flush(const QString& key);

}  // namespace tellavo::settings::win32
