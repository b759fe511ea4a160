// The registry kept in a registry file (regedit's export format, see
// docs/registry_file.md). A read costs one stat while the file is as the
// store last read or wrote it; otherwise its bytes are read again, and
// parsed again only when they differ. Reads take no lock and never create
// anything: the file is only ever replaced whole. A write takes the
// exclusive lock on "<file>.lock", reads the file afresh under it, and
// replaces it: a temporary file beside it, its sync, the rename, the
// folder's sync.
//
// Thread: the program's one thread; other processes may use the same file.
#pragma once

#include "settings/registry.h"

#include <memory>

namespace tellavo::settings {

class RegistryIo;

class RegistryFileStore : public RegistryStore {
  public:
    // io: not owned; the system's when null.
    explicit RegistryFileStore(QString file, RegistryIo* io = nullptr);
    ~RegistryFileStore() override;

    Lookup read(const QStringList& subkey, const QString& name) override;
    std::optional<QString> mayWrite() override;
    std::optional<WriteFailure> write(const std::vector<Write>& writes) override;

    quint64 parses() const override;
    quint64 reads() const override;
    quint64 looks() const override;

    struct Cache;  // what the store keeps of the file it last read or wrote

  private:
    QString file_;
    RegistryIo* io_;
    std::unique_ptr<Cache> cache_;
};

}  // namespace tellavo::settings
