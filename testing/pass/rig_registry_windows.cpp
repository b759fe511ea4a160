/*
 * Gives each rig its own key in the system registry and removes it with the rig. The constructor
 * only works out the key's name; write empties the key and fills it, and open returns a store on
 * the same key. Every direct registry call that opens, creates or deletes a key by name passes
 * kView, so that writing and clearing meet the same keys in a 32-bit or 64-bit build.
 */
#include "settings/system_registry_store.h"
#include "testing/pass/rig_registry.h"

#include <QAtomicInt>

#include <stdexcept>

#include <windows.h>

namespace tellavo::transfer::testing {
namespace {

const REGSAM kView = KEY_WOW64_32KEY;  // the view the program reads, in either build

std::wstring wide(const QString& s) {
    return s.toStdWString();
}

[[noreturn]] void fail(const QString& what, LSTATUS status) {
    throw std::runtime_error(
        QStringLiteral("the rig's registry: %1 failed (%2)").arg(what).arg(status).toStdString());
}

// Empties the key in the 32-bit view (RegDeleteTree alone would pick the
// process's own view), and deletes it as well when asked.
void clearKey(const QString& key, bool remove) {
    HKEY h = nullptr;
    LSTATUS s =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_ALL_ACCESS | kView, &h);
    // A key that is not there counts as cleared, as before a rig's first write.
    if (s == ERROR_FILE_NOT_FOUND) {
        return;
    }
    if (s != ERROR_SUCCESS) {
        fail(QStringLiteral("opening HKLM\\") + key, s);
    }
    // With no subkey named, this deletes what is below h but leaves the key itself.
    // RegDeleteKeyExW refuses a key that still has subkeys, so the tree must go first.
    s = ::RegDeleteTreeW(h, nullptr);
    ::RegCloseKey(h);
    if (s == ERROR_SUCCESS && remove) {
        s = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), kView, 0);
    }
    if (s != ERROR_SUCCESS) {
        fail(QStringLiteral("deleting HKLM\\") + key, s);
    }
}

}  // namespace

RigRegistry::RigRegistry(QString file) : file_(std::move(file)) {
    static QAtomicInt rigs;
    // The counter gives its old value, so the first two rigs of process 4120 get 4120-0 and
    // 4120-1.
    base_ = QStringLiteral("SOFTWARE\\TellavoTests\\%1-%2\\Halvorix")
                .arg(::GetCurrentProcessId())
                .arg(rigs.fetchAndAddRelaxed(1));
}

RigRegistry::~RigRegistry() {
    try {
        // Sections 0 to 2 are SOFTWARE, TellavoTests and the rig's own part, so Halvorix goes with
        // its parent while the keys of other rigs stay.
        clearKey(base_.section(u'\\', 0, 2), true);
    } catch (const std::exception&) {
        // A key left behind is the test prefix's, not a fault of the test.
    }
}

void RigRegistry::write(const std::vector<RegValue>& values) {
    WriteRegistryFile(file_, values);  // the record of what the rig gave
    clearKey(base_, false);
    for (const RegValue& v : values) {
        const QString key = base_ + u'\\' + v.subkey;
        HKEY h = nullptr;
        LSTATUS s = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr, 0,
                                      KEY_SET_VALUE | kView, nullptr, &h, nullptr);
        if (s != ERROR_SUCCESS) {
            fail(QStringLiteral("creating HKLM\\") + key, s);
        }
        const std::wstring name = wide(v.name);
        if (const auto* text = std::get_if<QString>(&v.data)) {
            const std::wstring data = wide(*text);
            // The size is in bytes and includes the closing null: the text S takes (1 + 1) * 2 = 4
            // bytes.
            s = ::RegSetValueExW(h, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        } else {
            const DWORD data = std::get<quint32>(v.data);
            s = ::RegSetValueExW(h, name.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&data), sizeof data);
        }
        ::RegCloseKey(h);
        // Checked only after the key is closed, because fail throws and would leave the handle
        // open.
        if (s != ERROR_SUCCESS) {
            fail(QStringLiteral("setting %1 in HKLM\\%2").arg(v.name, key), s);
        }
    }
}

settings::Registry RigRegistry::open(settings::RegistryIo* /*io*/) {
    return settings::Registry(std::make_unique<settings::SystemRegistryStore>(base_),
                              QStringLiteral("HKEY_LOCAL_MACHINE\\") + base_);
}

}  // namespace tellavo::transfer::testing
