// The registry kept by Windows itself, below HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix,
// always in the 32-bit view the card product's installation writes (the 64-bit
// build asks for it with KEY_WOW64_32KEY; a 32-bit process is in it by
// itself). A read opens its key for reading and never creates it; a write
// creates the keys it needs (RegCreateKeyEx), sets each value as REG_SZ and
// flushes the keys it wrote (RegFlushKey). The system's registry has no
// transaction over several keys here: a failure at one write leaves the
// writes before it made (each value is set whole), and names the one that
// failed.
//
// Thread: the program's one thread; other processes may use the registry.
// Built on Windows only.
#pragma once

#include "settings/registry.h"

namespace tellavo::settings {

class SystemRegistryStore : public RegistryStore {
  public:
    // base: the key below HKEY_LOCAL_MACHINE that stands for "\Software\Halvorix";
    // the program's is kBase. Tests give a key of their own, so that runs side
    // by side keep apart.
    static constexpr const char* kBase = "SOFTWARE\\Halvorix";
    explicit SystemRegistryStore(QString base = QString::fromLatin1(kBase));

    Lookup read(const QStringList& subkey, const QString& name) override;
    std::optional<QString> mayWrite() override;
    std::optional<WriteFailure> write(const std::vector<Write>& writes) override;

    // Where the settings are, for messages.
    static QString location();

  private:
    QString keyOf(const QStringList& subkey) const;
    QString base_;
};

}  // namespace tellavo::settings
