// The settings store of this platform, filled from a regedit export the way
// that store is filled in the field: on Linux the export is the registry
// file; on Windows it goes into the system's registry with `reg import`, in
// the 32-bit view (store_under_test_posix.cpp, store_under_test_windows.cpp).
//
// Each one keeps its keys below its own key, HKLM\SOFTWARE\Halvorix\<root>,
// so that tests running at once on one registry do not meet; subkeys given to
// the store are to be prefixed with root() + "\\".
#pragma once

#include "settings/registry.h"

#include <QString>

#include <memory>

namespace tellavo::settings::testing {

class StoreUnderTest {
  public:
    virtual ~StoreUnderTest() = default;
    // body: the keys and values below "[HKEY_LOCAL_MACHINE\SOFTWARE\Halvorix\ROOT...]",
    // where ROOT stands for root(); the header line is added.
    virtual void load(const QString& body) = 0;
    virtual Registry& store() = 0;
    virtual QString root() const = 0;
    // What store() says where the settings are, for a check of location().
    virtual QString kind() const = 0;
};

std::unique_ptr<StoreUnderTest> makeStoreUnderTest();

}  // namespace tellavo::settings::testing
