/*
 * Runs the shared tests on the real system registry, below a key named after the process and the
 * test. load writes the export to a temporary file and has reg.exe import it, store() works on the
 * same keys, and the destructor deletes them. runReg reports success as an empty string and
 * failure as a text.
 */
#include "store_under_test.h"

#include "settings/system_registry_store.h"
#include "testing/reg_files.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace tellavo::settings::testing {
namespace {

// reg.exe of the system, with the 32-bit view asked for: the view the card
// product's installation writes and the program reads in either build.
QString runReg(const QStringList& args) {
    QProcess reg;
    reg.start(QStringLiteral("reg.exe"), args + QStringList{QStringLiteral("/reg:32")});
    // Also false when the process could not be started; errorString covers both cases.
    if (!reg.waitForFinished(60000)) {
        return QStringLiteral("reg.exe did not finish: ") + reg.errorString();
    }
    if (reg.exitStatus() != QProcess::NormalExit || reg.exitCode() != 0) {
        return QStringLiteral("reg.exe %1 failed (%2): %3")
            .arg(args.join(u' '))
            .arg(reg.exitCode())
            .arg(QString::fromLocal8Bit(reg.readAllStandardError() + reg.readAllStandardOutput()));
    }
    return QString();
}

class SystemStore : public StoreUnderTest {
  public:
    SystemStore() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised test names contain a slash, which is replaced: process 4120 running
        // Reads/Text gets tests-4120-Reads-Text.
        root_ = QStringLiteral("tests-%1-%2")
                    .arg(::GetCurrentProcessId())
                    .arg(test != nullptr ? QString::fromUtf8(test->name()).replace(u'/', u'-')
                                         : QStringLiteral("none"));
    }
    ~SystemStore() override {
        // /f stops reg.exe from asking for confirmation. The result is ignored, since a test that
        // loaded nothing has no key to delete.
        runReg({QStringLiteral("delete"), QStringLiteral("HKLM\\SOFTWARE\\Halvorix\\") + root_,
                QStringLiteral("/f")});
    }
    void load(const QString& body) override {
        QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n") + body;
        text.replace(QStringLiteral("ROOT"), root_);
        const QString file = dir_.filePath(QStringLiteral("import.reg"));
        tellavo::testing::writeBytes(file, tellavo::testing::utf16Reg(text));
        const QString failed = runReg({QStringLiteral("import"), QDir::toNativeSeparators(file)});
        // Ends only load, not the calling test, which goes on with the failure recorded.
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    Registry& store() override { return registry_; }
    QString root() const override { return root_; }
    QString kind() const override { return QStringLiteral("system registry"); }

  private:
    QTemporaryDir dir_;
    QString root_;
    Registry registry_{std::make_unique<SystemRegistryStore>(), SystemRegistryStore::location()};
};

}  // namespace

std::unique_ptr<StoreUnderTest> makeStoreUnderTest() {
    return std::make_unique<SystemStore>();
}

}  // namespace tellavo::settings::testing
