// The settings store: the registry below HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix,
// as the card product's installation keeps it. On Linux it is a registry file
// in regedit's export format (settings/registry.h); on Windows it is the
// system's registry itself, in the 32-bit view (settings/system_registry.h).
// Both answer every value kind alike: what a read gives for REG_SZ,
// REG_EXPAND_SZ, REG_DWORD, missing values, other types and empty data, and
// the failures' texts, are the same.
//
// Thread: the program's one thread.
#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

namespace tellavo::settings {

struct Installation;

// The registry error kind: "Invalid data type for '%s'", "Failed to get data
// for '%s'", "Failed to create key %s", "Failed to set data for '%s'", and the
// failures of a registry file that cannot be read or parsed (naming file and line).
class RegistryError : public std::runtime_error {
  public:
    explicit RegistryError(const QString& text) : std::runtime_error(text.toStdString()) {}
    // detail: why, for the record (the message itself stays the exact text above).
    RegistryError(const QString& text, const QString& detail)
        : std::runtime_error(text.toStdString()), detail_(detail) {}
    const QString& detail() const { return detail_; }

  private:
    QString detail_;
};

// The run time's conversion failure: "''%s'' is not a valid integer value".
class ConvertError : public std::runtime_error {
  public:
    explicit ConvertError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Integer text to signed 32-bit integer (decimal, or hexadecimal after $, x or 0x).
qint32 StrToInt(const QString& text);

class RegistryStore {
  public:
    virtual ~RegistryStore() = default;

    // subkey is below "\Software\Halvorix\", e.g. "Velmora\fields". A read
    // opens its key as the card product's own reads do, creating it where the
    // process may; a missing value or empty data reads as "" (a string) or
    // fails with "Failed to get data for" (a flag).
    virtual QString RegReadString(const QString& subkey, const QString& name) = 0;
    virtual bool RegReadBool(const QString& subkey, const QString& name) = 0;
    // Creates the key when it is missing; writes a REG_SZ value.
    virtual bool RegWriteString(const QString& subkey, const QString& name,
                                const QString& value) = 0;

    // While syncs are deferred, writes are not flushed one by one;
    // SyncPending() makes every write since then durable at once (raises
    // RegistryError when it cannot).
    virtual void DeferSyncs(bool on) = 0;
    virtual void SyncPending() = 0;

    // Where the settings are, for messages: the registry file, or the key.
    virtual QString location() const = 0;

  protected:
    RegistryStore() = default;
    RegistryStore(const RegistryStore&) = default;
    RegistryStore& operator=(const RegistryStore&) = default;
};

// This platform's store for an installation: the registry file the
// installation names (Linux), or the system's registry (Windows).
std::unique_ptr<RegistryStore> openRegistryStore(const Installation& installation);

}  // namespace tellavo::settings
