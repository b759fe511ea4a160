/*
 * Serves the shared tests from a registry file in a temporary folder that each object has to
 * itself, so the root can be a fixed name. load writes the export to the path the store was given.
 */
#include "store_under_test.h"

#include "settings/registry.h"
#include "testing/reg_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tellavo::settings::testing {
namespace {

class FileStore : public StoreUnderTest {
  public:
    FileStore() : path_(dir_.filePath(QStringLiteral("velmora.reg"))), registry_(path_) {}
    void load(const QString& body) override {
        QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n") + body;
        text.replace(QStringLiteral("ROOT"), root());
        tellavo::testing::writeBytes(path_, tellavo::testing::utf16Reg(text));
    }
    Registry& store() override { return registry_; }
    QString root() const override { return QStringLiteral("tests"); }
    QString kind() const override { return QStringLiteral("registry file"); }

  private:
    // Order matters: members are initialised as declared, and path_ needs dir_ just as registry_
    // needs path_.
    QTemporaryDir dir_;
    QString path_;
    Registry registry_;
};

}  // namespace

std::unique_ptr<StoreUnderTest> makeStoreUnderTest() {
    return std::make_unique<FileStore>();
}

}  // namespace tellavo::settings::testing
