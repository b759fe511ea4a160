// The settings store a rig's pass reads, on this platform's real store. On
// Linux: the registry file in the rig's folder. On Windows: the system's
// registry in the 32-bit view, below a key of the rig's own
// (HKLM\SOFTWARE\TellavoTests\<process>-<n>\Halvorix standing for
// HKLM\SOFTWARE\Halvorix), so that tests side by side keep apart; the key
// goes with the rig.
#pragma once

#include "settings/registry.h"
#include "testing/pass/transfer_test_support.h"

#include <QString>

#include <vector>

namespace tellavo::transfer::testing {

class RigRegistry {
  public:
    // file: the registry file of the rig (Linux's store, and a record of the
    // values written on Windows).
    explicit RigRegistry(QString file);
    ~RigRegistry();
    RigRegistry(const RigRegistry&) = delete;
    RigRegistry& operator=(const RigRegistry&) = delete;

    // Writes the values before a pass, replacing what was there.
    void write(const std::vector<RegValue>& values);
    // The store as the program opens it; io: the registry file's calls
    // (Linux only; null: the system's).
    settings::Registry open(settings::RegistryIo* io);

  private:
    QString file_;
    QString base_;  // Windows: the rig's key below HKEY_LOCAL_MACHINE
};

}  // namespace tellavo::transfer::testing
