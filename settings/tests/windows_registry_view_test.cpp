// The system's registry is read in the 32-bit view, where the card product's
// installation writes, by the 32-bit and the 64-bit build alike.
#include "settings/system_registry_store.h"

#include "testing/reg_files.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace tellavo::settings {
namespace {

bool import(const QString& text, const QString& view) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("view.reg"));
    tellavo::testing::writeBytes(file, tellavo::testing::utf16Reg(text));
    QProcess reg;
    reg.start(QStringLiteral("reg.exe"),
              {QStringLiteral("import"), QDir::toNativeSeparators(file), view});
    return reg.waitForFinished(60000) && reg.exitCode() == 0;
}

void remove(const QString& key, const QString& view) {
    QProcess reg;
    reg.start(QStringLiteral("reg.exe"),
              {QStringLiteral("delete"), key, QStringLiteral("/f"), view});
    reg.waitForFinished(60000);
}

TEST(SystemRegistryView, ReadsAndWritesThe32BitViewOnly) {
    const QString root = QStringLiteral("view-%1").arg(::GetCurrentProcessId());
    const QString body = QStringLiteral(
                             "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\%1\\Velmora]\n"
                             "\"DatabaseDir\"=\"%2\"\n\n")
                             .arg(root);
    ASSERT_TRUE(import(body.arg(QStringLiteral("32-bit view")), QStringLiteral("/reg:32")));
    // In the 64-bit build a value of the 64-bit view stands beside it, unseen.
    const bool is64 = sizeof(void*) == 8;
    if (is64) {
        ASSERT_TRUE(import(body.arg(QStringLiteral("64-bit view")), QStringLiteral("/reg:64")));
    }
    Registry registry(std::make_unique<SystemRegistryStore>(), SystemRegistryStore::location());
    const QString key = root + QStringLiteral("\\Velmora");
    EXPECT_EQ(registry.RegReadString(key, QStringLiteral("DatabaseDir")),
              QStringLiteral("32-bit view"));
    registry.RegWriteString(key, QStringLiteral("lastno"), QStringLiteral("5"));

    // What the write did is in the 32-bit view, as reg.exe shows it there.
    QProcess reg;
    reg.start(QStringLiteral("reg.exe"),
              {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Halvorix\\") + key,
               QStringLiteral("/v"), QStringLiteral("lastno"), QStringLiteral("/reg:32")});
    ASSERT_TRUE(reg.waitForFinished(60000));
    EXPECT_EQ(reg.exitCode(), 0);
    EXPECT_TRUE(reg.readAllStandardOutput().contains("REG_SZ"));

    remove(QStringLiteral("HKLM\\SOFTWARE\\Halvorix\\") + root, QStringLiteral("/reg:32"));
    if (is64) {
        remove(QStringLiteral("HKLM\\SOFTWARE\\Halvorix\\") + root, QStringLiteral("/reg:64"));
    }
}

}  // namespace
}  // namespace tellavo::settings
