// The settings store of Linux: the registry below HKEY_LOCAL_MACHINE, kept in a
// registry file in regedit's export format. Every operation looks at the file
// afresh under a lock, so a change by another program is seen by the next
// operation; a write replaces the file atomically. What is kept between
// operations is only the last bytes read or written and their parsed form:
// an operation on a file that still holds those bytes does not parse it again.
//
// Thread: the program's one thread; other processes may use the same file.
// Copies of a Registry share what they keep.
#pragma once

#include "settings/registry_store.h"

#include <QString>

#include <memory>

namespace tellavo::settings {

class Registry : public RegistryStore {
  public:
    // file: the registry file that stands for HKEY_LOCAL_MACHINE.
    explicit Registry(QString file);
    const QString& file() const { return file_; }
    QString location() const override { return file_; }

    // subkey is below "\Software\Halvorix\", e.g. "Velmora\fields".
    QString RegReadString(const QString& subkey, const QString& name) override;
    bool RegReadBool(const QString& subkey, const QString& name) override;
    bool RegWriteString(const QString& subkey, const QString& name, const QString& value) override;

    // Figures for tests and benchmarks: how many times this store parsed the
    // file, and how many times it read the file's bytes.
    quint64 documentsParsed() const;
    quint64 fileReads() const;

    struct ReadCache;  // what the store keeps between operations (registry.cpp)

    // Each write is an atomic replace: a temporary file renamed over the
    // file, flushed with its folder. While syncs are deferred, writes are not
    // flushed one by one; SyncPending() flushes the file and its folder once
    // for all of them (raises RegistryError when it cannot). A power cut
    // before that may leave an earlier value (on filesystems that keep a
    // rename behind the data it names, as ext4 does for a replacing rename).
    void DeferSyncs(bool on) override;
    void SyncPending() override;
    // Writes since the last flush, and flushes SyncPending did (for tests).
    bool HasUnsyncedWrites() const { return unsynced_; }
    int PendingFlushes() const { return flushes_; }

  private:
    QString file_;
    std::shared_ptr<ReadCache> cache_;
    bool deferSync_ = false;
    bool unsynced_ = false;
    int flushes_ = 0;
};

}  // namespace tellavo::settings
