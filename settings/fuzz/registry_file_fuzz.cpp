// Feeds arbitrary bytes to the registry-file parser. Besides not crashing,
// every file it accepts must write back byte-identical, and a value set in it
// must read back from the written file.
#include "settings/registry_file.h"

#include <cstdint>
#include <cstdlib>

using tellavo::settings::RegistryDocument;
using tellavo::settings::RegistryEncodeError;
using tellavo::settings::RegistryParseError;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RegistryDocument doc;
    try {
        doc = RegistryDocument::parse(bytes);
    } catch (const RegistryParseError& e) {
        check(e.line() >= 1);
        return 0;
    }
    check(doc.serialize() == bytes);

    const QStringList key = {QStringLiteral("HKEY_LOCAL_MACHINE"),
                             QStringLiteral("SOFTWARE"),
                             QStringLiteral("Halvorix"),
                             QStringLiteral("Velmora"),
                             QStringLiteral("fields"),
                             QStringLiteral("barcode")};
    (void)doc.keyExists(key);
    (void)doc.value(key, QStringLiteral("lastno"));
    (void)doc.spelling(key);

    // A value name and a text made of the input's last bytes, read as UTF-16:
    // quotes, backslashes, line breaks, NULs and half surrogate pairs included.
    const QByteArray tail = bytes.right(64);
    QString made;
    for (qsizetype i = 0; i + 1 < tail.size(); i += 2) {
        made.append(QChar(char16_t(static_cast<unsigned char>(tail[i]) |
                                   (static_cast<unsigned char>(tail[i + 1]) << 8))));
    }
    const QString madeName = made.left(8);
    const QByteArray text = tellavo::settings::regTextData(QStringLiteral("12345"));
    const QByteArray blob = bytes.left(200);
    try {
        doc.setValue(key, QStringLiteral("lastno"), tellavo::settings::REG_SZ, text);
        doc.setValue(key, QStringLiteral("Blob"), tellavo::settings::REG_BINARY, blob);
        doc.createKey(key.mid(0, 4) + QStringList{QStringLiteral("new")});
    } catch (const RegistryEncodeError&) {
        return 0;
    }
    RegistryDocument again;
    try {
        again = RegistryDocument::parse(doc.serialize());
    } catch (const RegistryParseError&) {
        std::abort();  // what the document writes, it must read
    }
    const auto lastno = again.value(key, QStringLiteral("lastno"));
    check(lastno && lastno->type == tellavo::settings::REG_SZ && lastno->data == text);
    const auto b = again.value(key, QStringLiteral("blob"));
    check(b && b->type == tellavo::settings::REG_BINARY && b->data == blob);
    check(again.keyExists(key.mid(0, 4) + QStringList{QStringLiteral("NEW")}));

    // Whatever the text, it is written so that it reads back exactly, or refused.
    const QByteArray madeData = tellavo::settings::regTextData(made);
    try {
        again.setValue(key, QStringLiteral("made"), tellavo::settings::REG_SZ, madeData);
        again.setValue(key, QStringLiteral("n ") + madeName, tellavo::settings::REG_EXPAND_SZ,
                       madeData);
    } catch (const RegistryEncodeError&) {
        return 0;
    }
    RegistryDocument third;
    try {
        third = RegistryDocument::parse(again.serialize());
    } catch (const RegistryParseError&) {
        std::abort();
    }
    const auto m = third.value(key, QStringLiteral("MADE"));
    check(m && m->type == tellavo::settings::REG_SZ && m->data == madeData);
    const auto n = third.value(key, QStringLiteral("n ") + madeName);
    check(n && n->type == tellavo::settings::REG_EXPAND_SZ && n->data == madeData);
    return 0;
}
