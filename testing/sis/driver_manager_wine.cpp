#include "sample/sis_database.h"
#include "testing/host_program.h"
#include "testing/sis/driver_manager.h"

#include <QDir>

#include <windows.h>

namespace tellavo::sample::testing {
namespace {

// Wine's own export: the Windows name of a Unix path.
QString windowsPathOf(const QByteArray& unixPath) {
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    static const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos == nullptr) {
        throw SisError(
            QStringLiteral("ODBC test setup: not under wine, so there is no "
                           "unixODBC behind odbc32 to set up"));
    }
    WCHAR* dos = toDos(unixPath.constData());
    if (dos == nullptr) {
        throw SisError(QStringLiteral("ODBC test setup: wine has no Windows name for %1")
                           .arg(QString::fromUtf8(unixPath)));
    }
    const QString out = QDir::fromNativeSeparators(QString::fromWCharArray(dos));
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return out;
}

}  // namespace

DriverManagerSetup::DriverManagerSetup(const QString& /*own*/) {
    const QByteArray dir = qgetenv("TELLAVO_WINE_ODBC_DIR");
    if (dir.isEmpty()) {
        throw SisError(QStringLiteral(
            "ODBC test setup: under wine the driver manager reads the folder named before "
            "the program started; run the test through scripts/wine-run with "
            "TELLAVO_WINE_ODBC_DIR=per-run"));
    }
    folder_ = windowsPathOf(dir);
}

DriverManagerSetup::~DriverManagerSetup() = default;

void DriverManagerSetup::adopt() {
    adopted_ = true;
}

QString DriverManagerSetup::driverPath(const QString& path) {
    return tellavo::testing::hostPath(path);
}

}  // namespace tellavo::sample::testing
