/*
 * Gives registry reads and writes their meaning over an interchangeable store. A read looks first
 * through the values kept in memory and then in the store; a write goes straight to the store or,
 * while writes are deferred, into the kept list that SyncPending later hands over in one call.
 * That list, the deferral flag and the store sit in one State shared by the copies of a Registry.
 * Call SyncPending before deferral ends or the program stops, or the kept values stay out of the
 * store. Integer text is also converted here.
 */
#include "settings/registry.h"

namespace tellavo::settings {

// The store, and the values written while writes are deferred, in the order
// first written; the reads find them there before the store.
struct Registry::State {
    std::unique_ptr<RegistryStore> store;
    QString name;  // the registry file, or what stands for it
    bool deferring = false;
    bool mayWriteChecked = false;  // since the last SyncPending
    std::vector<RegistryStore::Write> kept;
    int flushes = 0;
};

namespace {

constexpr quint32 KEY_READ = 0x20019;        // the access right of the reads
constexpr quint32 KEY_ALL_ACCESS = 0xF003F;  // the access right of the write

QStringList subkeyParts(const QString& subkey) {
    return subkey.split(u'\\', Qt::SkipEmptyParts);
}

bool sameKey(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].compare(b[i], Qt::CaseInsensitive) != 0) {
            return false;
        }
    }
    return true;
}

QString quotedName(const QString& name) {
    return u'\'' + name + u'\'';
}

QString createFailedText(const QStringList& subkey) {
    return QStringLiteral("Failed to create key %1")
        .arg(QStringLiteral("\\Software\\Halvorix\\") + subkey.join(u'\\'));
}

QString setFailedText(const QString& name) {
    return QStringLiteral("Failed to set data for %1").arg(quotedName(name));
}

// The key as the reads open it (KEY_READ): what the store holds, with the
// values kept in memory over it. Opening never creates a key.
RegistryStore::Lookup lookUp(Registry::State& s, const QStringList& subkey, const QString& name) {
    static_assert(KEY_READ == 0x20019);
    bool keptKey = false;
    for (auto it = s.kept.rbegin(); it != s.kept.rend(); ++it) {
        if (!sameKey(it->subkey, subkey)) {
            continue;
        }
        keptKey = true;
        if (it->name.compare(name, Qt::CaseInsensitive) == 0) {
            RegistryStore::Lookup found;
            found.keyExists = true;
            // The kept text is given the same form as stored text, terminator included, so
            // RegReadString cannot tell the two apart.
            found.value = RegValue{it->name, REG_SZ, regTextData(it->text)};
            return found;
        }
    }
    RegistryStore::Lookup found = s.store->read(subkey, name);
    if (keptKey && !found.keyExists) {
        found.keyExists = true;  // created by a value kept in memory
    }
    return found;
}

RegistryError writeError(const std::vector<RegistryStore::Write>& writes,
                         const RegistryStore::WriteFailure& f) {
    // writes must not be empty; an index beyond the last write is held to the last.
    const RegistryStore::Write& w = writes.at(std::min(f.which, writes.size() - 1));
    return RegistryError(f.creatingKey ? createFailedText(w.subkey) : setFailedText(w.name),
                         f.detail);
}

}  // namespace

// Registry(QString file, RegistryIo*): the registry file's store, with that
// store (registry_file_store.cpp, Linux's).

Registry::Registry(std::unique_ptr<RegistryStore> store, QString name)
    : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
    state_->name = std::move(name);
}

const QString& Registry::file() const {
    return state_->name;
}

quint64 Registry::documentsParsed() const {
    return state_->store->parses();
}

quint64 Registry::fileReads() const {
    return state_->store->reads();
}

quint64 Registry::fileLooks() const {
    return state_->store->looks();
}

QString Registry::RegReadString(const QString& subkey, const QString& name) {
    const RegistryStore::Lookup found = lookUp(*state_, subkeyParts(subkey), name);
    // Comes before the type check, so a value without data reads as empty text whatever its type.
    if (!found.keyExists || !found.value || found.value->data.isEmpty()) {
        return QString();
    }
    if (found.value->type != REG_SZ && found.value->type != REG_EXPAND_SZ) {
        throw RegistryError(QStringLiteral("Invalid data type for %1").arg(quotedName(name)));
    }
    return regDataText(found.value->data);
}

bool Registry::RegReadBool(const QString& subkey, const QString& name) {
    const RegistryStore::Lookup found = lookUp(*state_, subkeyParts(subkey), name);
    const QString failed = QStringLiteral("Failed to get data for %1").arg(quotedName(name));
    if (!found.keyExists || !found.value) {
        throw RegistryError(failed, found.absent);
    }
    const RegValue& v = *found.value;
    // The size is tested before the type, which decides the message: a REG_SZ of 1 takes 4 bytes
    // with its terminator and gives the invalid type error, while a REG_SZ of 10 takes 6 and gives
    // the failure to get data.
    if (v.data.size() > 4) {
        throw RegistryError(failed);
    }
    if (v.type != REG_DWORD) {
        throw RegistryError(QStringLiteral("Invalid data type for %1").arg(quotedName(name)));
    }
    // Little-endian bytes are taken from the highest down; no data at all leaves 0, hence false.
    quint32 n = 0;
    for (qsizetype i = v.data.size() - 1; i >= 0; --i) {
        n = (n << 8) | static_cast<unsigned char>(v.data[i]);
    }
    return n != 0;
}

bool Registry::RegWriteString(const QString& subkey, const QString& name, const QString& value) {
    static_assert(KEY_ALL_ACCESS == 0xF003F);
    State& s = *state_;
    RegistryStore::Write w{subkeyParts(subkey), name, value};
    if (s.deferring) {
        // Kept in memory until SyncPending; whether the store may be written
        // at all is made sure of once before, so that a store that refuses
        // writes fails the write that would have needed it.
        if (!s.mayWriteChecked) {
            if (const std::optional<QString> why = s.store->mayWrite()) {
                throw RegistryError(createFailedText(w.subkey), *why);
            }
            s.mayWriteChecked = true;
        }
        // A second write to a value replaces its text in place, so the list holds one entry per
        // value and keeps the order of first writing.
        for (RegistryStore::Write& kept : s.kept) {
            if (sameKey(kept.subkey, w.subkey) &&
                kept.name.compare(name, Qt::CaseInsensitive) == 0) {
                kept.text = value;
                return true;
            }
        }
        s.kept.push_back(std::move(w));
        return true;
    }
    const std::vector<RegistryStore::Write> writes{std::move(w)};
    if (const std::optional<RegistryStore::WriteFailure> f = s.store->write(writes)) {
        throw writeError(writes, *f);
    }
    return true;
}

void Registry::DeferWrites(bool on) {
    state_->deferring = on;
    // The store is asked anew at the next deferred write, whichever way the switch goes.
    state_->mayWriteChecked = false;
}

void Registry::SyncPending() {
    State& s = *state_;
    if (s.kept.empty()) {
        return;
    }
    // On failure the throw skips the lines below: the list stays whole, and flushes counts only
    // the writes that succeeded.
    if (const std::optional<RegistryStore::WriteFailure> f = s.store->write(s.kept)) {
        throw writeError(s.kept, *f);
    }
    s.kept.clear();
    s.mayWriteChecked = false;
    ++s.flushes;
}

bool Registry::HasUnsyncedWrites() const {
    return !state_->kept.empty();
}

int Registry::PendingFlushes() const {
    return state_->flushes;
}

// Skips leading spaces, then reads an optional sign, an optional hex prefix and digits up to the
// very end; a trailing space, a tab or a lone prefix fails. Decimal must fit the signed range,
// whereas hex may use all 32 bits, so $FFFFFFFF gives -1, and -$1 gives -1 too.
qint32 StrToInt(const QString& text) {
    const auto fail = [&]() -> ConvertError {
        return ConvertError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) {
        throw fail();
    }
    quint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        }
        if (d < 0) {
            throw fail();
        }
        value = value * (hex ? 16 : 10) + static_cast<quint64>(d);
        // Tested at each digit, so value cannot overflow its 64 bits however long the text is;
        // leading zeros do no harm.
        if (value > 0xFFFFFFFFull) {
            throw fail();
        }
    }
    if (hex) {
        const auto bits = static_cast<qint32>(static_cast<quint32>(value));
        // Negating the lowest number gives itself, as the 32-bit arithmetic does.
        return negative ? static_cast<qint32>(0u - static_cast<quint32>(bits)) : bits;
    }
    if (negative) {
        // The negative side reaches one further: -2147483648 passes and is formed as 0 -
        // 0x80000000 in unsigned arithmetic, where the wrap is defined, while -2147483649 fails.
        if (value > 2147483648ull) {
            throw fail();
        }
        return static_cast<qint32>(0u - static_cast<quint32>(value));
    }
    if (value > 2147483647ull) {
        throw fail();
    }
    return static_cast<qint32>(value);
}

}  // namespace tellavo::settings
