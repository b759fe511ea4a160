// Registry files as regedit writes them, and small file helpers for the tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tellavo::testing {

// body uses \n; the file has CR LF, as regedit writes it.
inline QByteArray utf16Reg(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

inline QByteArray utf8Reg(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toUtf8();
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray("<cannot read>");
    }
    return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

// A regedit 5.00 export of the program's keys, as a Windows machine gives it.
inline QString velmoraExport(const QString& software = QStringLiteral("SOFTWARE\\Halvorix")) {
    QString s = QStringLiteral(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix]

[HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix\Velmora]
"DatabaseDir"="/srv/velmora/data/"
"imagedir"="/srv/velmora/photos/"

[HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix\Velmora\fields]
"AutoQueue"=dword:00000001
"PhotoRequired"=dword:00000000
"RequiredCustomFields"="10"
"ImageNamedByField"="field1"

[HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix\Velmora\fields\barcode]
"Autogenerate"=dword:00000001
"Header"="S"
"Footer"="X"
"Inc"="1"
"lastno"="1000"

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"Keep"=hex:de,ad,be,ef

)");
    s.replace(QStringLiteral("SOFTWARE\\Halvorix"), software);
    return s;
}

}  // namespace tellavo::testing
