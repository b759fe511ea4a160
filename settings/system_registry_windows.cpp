#include "settings/system_registry.h"

#include "settings/installation.h"

#include <QStringList>

#include <windows.h>

namespace tellavo::settings {
namespace {

// The 32-bit view in either build; a 32-bit process's keys are there already.
constexpr REGSAM kView = KEY_WOW64_32KEY;

std::wstring keyName(const QString& subkey) {
    return (QStringLiteral("SOFTWARE\\Halvorix\\") + subkey).toStdWString();
}

QString systemText(LSTATUS code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString s = n != 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(n)).trimmed()
                       : QStringLiteral("error %1").arg(code);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    return s;
}

// An open key, closed in every case.
class Key {
  public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h_ != nullptr) {
            ::RegCloseKey(h_);
        }
    }
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// Opens the key with the access given, creating it when it is missing (as
// the card product's reads do: a key the process may not create stays closed).
LSTATUS openKey(const QString& subkey, REGSAM access, Key& key) {
    return ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName(subkey).c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, access | kView, nullptr, key.out(), nullptr);
}

QString quotedName(const QString& name) {
    return u'\'' + name + u'\'';
}

struct Value {
    DWORD type = REG_NONE;
    QByteArray data;
};

// The value's type and data; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS queryValue(const Key& key, const QString& name, Value& v) {
    const std::wstring wname = name.toStdWString();
    DWORD size = 0;
    LSTATUS rc = ::RegQueryValueExW(key.get(), wname.c_str(), nullptr, &v.type, nullptr, &size);
    // A value another program grows between the two calls is asked for again.
    for (int tries = 0; rc == ERROR_SUCCESS && tries < 4; ++tries) {
        v.data.resize(static_cast<qsizetype>(size));
        DWORD got = size;
        rc = ::RegQueryValueExW(key.get(), wname.c_str(), nullptr, &v.type,
                                reinterpret_cast<BYTE*>(v.data.data()), &got);
        if (rc == ERROR_SUCCESS) {
            v.data.resize(static_cast<qsizetype>(got));
            return rc;
        }
        if (rc == ERROR_MORE_DATA) {
            size = got;
            rc = ERROR_SUCCESS;
        }
    }
    return rc;
}

}  // namespace

QString SystemRegistry::RegReadString(const QString& subkey, const QString& name) {
    Key key;
    if (openKey(subkey, KEY_READ, key) != ERROR_SUCCESS) {
        return QString();
    }
    Value v;
    if (queryValue(key, name, v) != ERROR_SUCCESS || v.data.isEmpty()) {
        return QString();
    }
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) {
        throw RegistryError(QStringLiteral("Invalid data type for %1").arg(quotedName(name)));
    }
    // UTF-16 units up to the first NUL; an odd last byte is no unit.
    const auto* units = reinterpret_cast<const char16_t*>(v.data.constData());
    QString s = QString::fromUtf16(units, v.data.size() / 2);
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    return nul < 0 ? s : s.left(nul);
}

bool SystemRegistry::RegReadBool(const QString& subkey, const QString& name) {
    const QString failed = QStringLiteral("Failed to get data for %1").arg(quotedName(name));
    Key key;
    const LSTATUS opened = openKey(subkey, KEY_READ, key);
    if (opened != ERROR_SUCCESS) {
        throw RegistryError(failed, systemText(opened));
    }
    Value v;
    const LSTATUS rc = queryValue(key, name, v);
    if (rc != ERROR_SUCCESS) {
        throw RegistryError(failed, systemText(rc));
    }
    if (v.data.size() > 4) {
        throw RegistryError(failed);
    }
    if (v.type != REG_DWORD) {
        throw RegistryError(QStringLiteral("Invalid data type for %1").arg(quotedName(name)));
    }
    quint32 n = 0;
    for (qsizetype i = v.data.size() - 1; i >= 0; --i) {
        n = (n << 8) | static_cast<unsigned char>(v.data[i]);
    }
    return n != 0;
}

bool SystemRegistry::RegWriteString(const QString& subkey, const QString& name,
                                    const QString& value) {
    Key key;
    const LSTATUS opened = openKey(subkey, KEY_ALL_ACCESS, key);
    if (opened != ERROR_SUCCESS) {
        throw RegistryError(
            QStringLiteral("Failed to create key \\Software\\Halvorix\\%1").arg(subkey),
            systemText(opened));
    }
    const std::wstring wname = name.toStdWString();
    const std::wstring data = value.toStdWString();
    const LSTATUS rc = ::RegSetValueExW(key.get(), wname.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(data.c_str()),
                                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) {
        throw RegistryError(QStringLiteral("Failed to set data for %1").arg(quotedName(name)),
                            systemText(rc));
    }
    if (deferSync_) {
        if (!unsynced_.contains(subkey)) {
            unsynced_ << subkey;
        }
    } else if (const LSTATUS flushed = ::RegFlushKey(key.get()); flushed != ERROR_SUCCESS) {
        throw RegistryError(QStringLiteral("Failed to set data for %1").arg(quotedName(name)),
                            QStringLiteral("cannot flush the key: ") + systemText(flushed));
    }
    return true;
}

void SystemRegistry::DeferSyncs(bool on) {
    deferSync_ = on;
}

void SystemRegistry::SyncPending() {
    while (!unsynced_.isEmpty()) {
        const QString subkey = unsynced_.first();
        Key key;
        LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName(subkey).c_str(), 0,
                                     KEY_READ | kView, key.out());
        if (rc == ERROR_SUCCESS) {
            rc = ::RegFlushKey(key.get());
        }
        if (rc != ERROR_SUCCESS) {
            throw RegistryError(
                QStringLiteral("Failed to flush HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\%1")
                    .arg(subkey),
                systemText(rc));
        }
        unsynced_.removeFirst();
    }
}

QString SystemRegistry::location() const {
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix (32-bit view)");
}

std::unique_ptr<RegistryStore> openRegistryStore(const Installation& /*installation*/) {
    return std::make_unique<SystemRegistry>();
}

}  // namespace tellavo::settings
