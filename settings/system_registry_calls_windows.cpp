/*
 * Reads, sets and flushes registry values through Win32, and gives status codes back as result
 * structs or message texts instead of throwing. Each operation opens its own key with kView, so
 * that a value set by one is found by the others, and a Key object closes the handle on every way
 * out. No handle is kept from one call to the next.
 */
#include "settings/system_registry_calls.h"

#include <windows.h>

namespace tellavo::settings::win32 {
namespace {

// The 32-bit view in either build; a 32-bit process's keys are there already.
constexpr REGSAM kView = KEY_WOW64_32KEY;

QString systemText(LSTATUS code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // the pointer passed, hence the cast and the LocalFree below. No arguments are given, so
    // inserts in a message must be ignored.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // trimmed() drops the line break that system messages end with. A code without a message gives
    // n = 0 and is shown as a number.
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
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h_ != nullptr) {
            ::RegCloseKey(h_);
        }
    }
    // For one open or create call per Key: a second would overwrite the handle without closing it.
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

std::wstring wide(const QString& s) {
    return s.toStdWString();
}

QString shown(const QString& key) {
    return QStringLiteral("HKEY_LOCAL_MACHINE\\") + key;
}

}  // namespace

ValueRead readValue(const QString& key, const QString& name) {
    ValueRead r;
    Key k;
    const LSTATUS opened =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_READ | kView, k.out());
    if (opened == ERROR_FILE_NOT_FOUND) {
        r.why = QStringLiteral("the key %1 does not exist").arg(shown(key));
        return r;
    }
    if (opened != ERROR_SUCCESS) {
        // A key this process may not open reads as a key that is not there,
        // as the card product's own reads find it.
        r.why =
            QStringLiteral("the key %1 cannot be opened: %2").arg(shown(key), systemText(opened));
        return r;
    }
    r.keyExists = true;
    const std::wstring wname = wide(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a buffer this call only reports the size in bytes; a missing value already fails
    // here and skips the loop.
    LSTATUS rc = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    // A value another program grows between the two calls is asked for again.
    for (int tries = 0; rc == ERROR_SUCCESS && tries < 4; ++tries) {
        r.data.resize(static_cast<qsizetype>(size));
        // Goes in as the buffer's size and comes back as the bytes stored, or as the bytes needed
        // when the buffer was too small.
        DWORD got = size;
        rc = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(r.data.data()), &got);
        if (rc == ERROR_SUCCESS) {
            // The value may have shrunk since its size was asked.
            r.data.resize(static_cast<qsizetype>(got));
            r.valueExists = true;
            r.type = type;
            return r;
        }
        // If 10 bytes were expected and 40 are there now, size becomes 40, and clearing rc lets
        // the loop try again.
        if (rc == ERROR_MORE_DATA) {
            size = got;
            rc = ERROR_SUCCESS;
        }
    }
    // Drops what a failed attempt left, so data is filled only together with valueExists.
    r.data.clear();
    r.why = rc == ERROR_FILE_NOT_FOUND
                ? QStringLiteral("the key %1 has no value '%2'").arg(shown(key), name)
                : QStringLiteral("the value '%2' of %1 cannot be read: %3")
                      .arg(shown(key), name, systemText(rc));
    return r;
}

std::optional<QString> mayWrite(const QString& key) {
    // The key itself, or the nearest one above it that exists.
    QString at = key;
    // Climbs one path part at a time while keys are missing: if SOFTWARE\Halvorix is absent,
    // SOFTWARE is tried next. Another error, such as denied access, ends the climb, and so does a
    // path with no backslash left. Opening with the write rights tests them without creating
    // anything.
    while (true) {
        Key k;
        const LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(at).c_str(), 0,
                                           KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kView, k.out());
        if (rc == ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (rc != ERROR_FILE_NOT_FOUND || !at.contains(u'\\')) {
            return QStringLiteral("the key %1 cannot be written: %2")
                .arg(shown(at), systemText(rc));
        }
        at = at.left(at.lastIndexOf(u'\\'));
    }
}

SetResult setText(const QString& key, const QString& name, const QString& text) {
    SetResult r;
    Key k;
    // Opens the key if it exists, else creates it with the missing keys above it.
    const LSTATUS opened = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | kView,
                                             nullptr, k.out(), nullptr);
    if (opened != ERROR_SUCCESS) {
        r.creatingKey = true;
        r.why =
            QStringLiteral("the key %1 cannot be created: %2").arg(shown(key), systemText(opened));
        return r;
    }
    const std::wstring wname = wide(name);
    const std::wstring data = wide(text);
    // The size is in bytes and includes the ending null: "abc" takes (3 + 1) * 2 = 8, and an empty
    // text 2.
    const LSTATUS rc = ::RegSetValueExW(k.get(), wname.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(data.c_str()),
                                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) {
        r.why = QStringLiteral("the value '%2' of %1 cannot be set: %3")
                    .arg(shown(key), name, systemText(rc));
        return r;
    }
    r.ok = true;
    return r;
}

std::optional<QString> flush(const QString& key) {
    Key k;
    LSTATUS rc =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_READ | kView, k.out());
    // rc ends up holding the failure of the open or of the flush, so one text serves both.
    if (rc == ERROR_SUCCESS) {
        rc = ::RegFlushKey(k.get());
    }
    if (rc != ERROR_SUCCESS) {
        return QStringLiteral("the key %1 cannot be flushed: %2").arg(shown(key), systemText(rc));
    }
    return std::nullopt;
}

}  // namespace tellavo::settings::win32
