/*
 * Carries the store's reads and writes over to the win32 calls, joining base_ and a subkey list
 * into one key path. A write sets its values in the order given and then flushes the keys it
 * touched. Failures come back as values for the caller to report.
 */
#include "settings/installation.h"
#include "settings/platform_registry.h"
#include "settings/system_registry_calls.h"
#include "settings/system_registry_store.h"

#include <QStringList>

namespace tellavo::settings {

SystemRegistryStore::SystemRegistryStore(QString base) : base_(std::move(base)) {}

// With the default base, {"Velmora", "fields"} gives SOFTWARE\Halvorix\Velmora\fields; an empty
// list gives the base itself.
QString SystemRegistryStore::keyOf(const QStringList& subkey) const {
    QString key = base_;
    for (const QString& part : subkey) {
        key += u'\\' + part;
    }
    return key;
}

RegistryStore::Lookup SystemRegistryStore::read(const QStringList& subkey, const QString& name) {
    const win32::ValueRead r = win32::readValue(keyOf(subkey), name);
    Lookup found;
    found.keyExists = r.keyExists;
    // Empty when the value was found.
    found.absent = r.why;
    if (r.valueExists) {
        RegValue v;
        v.name = name;
        v.type = r.type;
        v.data = r.data;
        found.value = v;
    }
    return found;
}

std::optional<QString> SystemRegistryStore::mayWrite() {
    return win32::mayWrite(keyOf({}));
}

std::optional<RegistryStore::WriteFailure> SystemRegistryStore::write(
    const std::vector<Write>& writes) {
    QStringList written;
    for (size_t i = 0; i < writes.size(); ++i) {
        const QString key = keyOf(writes[i].subkey);
        const win32::SetResult r = win32::setText(key, writes[i].name, writes[i].text);
        if (!r.ok) {
            // The index i tells the caller which write failed; later ones are not tried.
            return WriteFailure{i, r.creatingKey, r.why};
        }
        // Several values in one key need only one flush.
        if (!written.contains(key)) {
            written << key;
        }
    }
    // Durable before the caller goes on (the pass commits cards after this).
    for (const QString& key : written) {
        if (const std::optional<QString> why = win32::flush(key)) {
            // A flush belongs to no single write, so the last index is given. A key in written
            // means writes is not empty, so the subtraction cannot wrap.
            return WriteFailure{writes.size() - 1, false, *why};
        }
    }
    return std::nullopt;
}

QString SystemRegistryStore::location() {
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix (32-bit view)");
}

Registry platformRegistry(const Installation& /*installation*/) {
    return Registry(std::make_unique<SystemRegistryStore>(), SystemRegistryStore::location());
}

}  // namespace tellavo::settings
