// The settings store of Windows: the system's registry, below
// HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix, always in the 32-bit view the card
// product's installation writes (a 64-bit build asks for it with
// KEY_WOW64_32KEY; a 32-bit process is in it by itself). Each operation opens
// and closes its key, so a change by another program is seen by the next one.
//
// Thread: the program's one thread. Built on Windows only.
#pragma once

#include "settings/registry_store.h"

#include <QStringList>

namespace tellavo::settings {

class SystemRegistry : public RegistryStore {
  public:
    QString RegReadString(const QString& subkey, const QString& name) override;
    bool RegReadBool(const QString& subkey, const QString& name) override;
    bool RegWriteString(const QString& subkey, const QString& name, const QString& value) override;
    // The system writes its hives itself; a write made while syncs are not
    // deferred, and SyncPending(), flush the key to the disk (RegFlushKey).
    void DeferSyncs(bool on) override;
    void SyncPending() override;
    QString location() const override;

  private:
    bool deferSync_ = false;
    QStringList unsynced_;  // subkeys written since the last flush
};

}  // namespace tellavo::settings
