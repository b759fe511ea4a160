// The settings store: the registry below HKEY_LOCAL_MACHINE, with the meaning
// of its three operations (RegReadString, RegReadBool, RegWriteString) written
// once here over a RegistryStore, where the keys are kept: a registry file in
// regedit's export format on this platform (registry_file_store.h).
//
// A read looks at the store afresh, so a change by another program is seen by
// the next operation; a write replaces the file atomically. While writes are
// deferred (the transfer, during its pass), the values written stay in memory,
// where the reads find them, and SyncPending writes them all to the store at
// once, durably (the transfer calls it before each card-database commit).
//
// Thread: the program's one thread; other processes may use the same file.
// Copies of a Registry share their store and the values it holds.
#pragma once

#include "settings/registry_file.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tellavo::settings {

class RegistryIo;

// The registry error kind: "Invalid data type for '%s'", "Failed to get data
// for '%s'", "Failed to create key %s", "Failed to set data for '%s'", and the
// failures of a registry file that cannot be read or parsed (naming file and line).
class RegistryError : public std::runtime_error {
  public:
    explicit RegistryError(const QString& text) : std::runtime_error(text.toStdString()) {}
    // detail: why, for the record (the message itself stays the exact text
    // above), e.g. the registry file that does not exist.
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

// Where the keys are kept. Keys are given below "\Software\Halvorix\" as
// their parts ({"Velmora", "fields"}); names compare without regard to case.
class RegistryStore {
  public:
    virtual ~RegistryStore() = default;

    struct Lookup {
        bool keyExists = false;
        std::optional<RegValue> value;
        QString absent;  // when the key or the value is not there: why, for the record
    };
    // Never creates anything. Raises RegistryError when the store cannot be read.
    virtual Lookup read(const QStringList& subkey, const QString& name) = 0;

    // Whether values can be written now: std::nullopt, or why not.
    virtual std::optional<QString> mayWrite() = 0;

    struct Write {
        QStringList subkey;
        QString name;
        QString text;  // stored as REG_SZ
    };
    // A write that failed: at which of the writes, and whether its key was
    // still to be created ("Failed to create key") or its value to be set.
    struct WriteFailure {
        size_t which = 0;
        bool creatingKey = false;
        QString detail;
    };
    // Creates the keys and sets the values, all in one durable step, or none
    // of them; returns the failure, or raises RegistryError (a store that
    // cannot be read or locked).
    virtual std::optional<WriteFailure> write(const std::vector<Write>& writes) = 0;

    // Figures for tests and benchmarks: how many times the store parsed its
    // file, read its bytes, and looked at it (stat).
    virtual quint64 parses() const { return 0; }
    virtual quint64 reads() const { return 0; }
    virtual quint64 looks() const { return 0; }
};

class Registry {
  public:
    // file: the registry file that stands for HKEY_LOCAL_MACHINE; io: its
    // file calls (the system's when null; not owned, must outlive the store).
    explicit Registry(QString file, RegistryIo* io = nullptr);
    explicit Registry(std::unique_ptr<RegistryStore> store, QString name = QString());
    const QString& file() const;

    // subkey is below "\Software\Halvorix\", e.g. "Velmora\fields".
    QString RegReadString(const QString& subkey, const QString& name);
    bool RegReadBool(const QString& subkey, const QString& name);
    bool RegWriteString(const QString& subkey, const QString& name, const QString& value);

    // Figures for tests and benchmarks: how many times this store parsed the
    // file, read its bytes, and looked at it.
    quint64 documentsParsed() const;
    quint64 fileReads() const;
    quint64 fileLooks() const;

    // While writes are deferred, RegWriteString keeps the value in memory
    // (after making sure, once per SyncPending, that the store may be
    // written), and the reads give it. SyncPending writes every value kept
    // to the store in one durable step (a temporary file, its sync, the
    // rename, the folder's sync); it raises RegistryError when it cannot, and
    // the values stay kept for the next call. Turning deferral off writes
    // nothing: call SyncPending first.
    void DeferWrites(bool on);
    void SyncPending();
    // Values kept and not yet in the store, and the writes SyncPending made.
    bool HasUnsyncedWrites() const;
    int PendingFlushes() const;

    struct State;  // registry.cpp

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tellavo::settings
