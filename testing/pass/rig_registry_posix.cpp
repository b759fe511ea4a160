/*
 * Keeps a rig's settings in one registry file: write puts the values there and open gives a store
 * on it.
 */
#include "testing/pass/rig_registry.h"

namespace tellavo::transfer::testing {

RigRegistry::RigRegistry(QString file) : file_(std::move(file)) {}

RigRegistry::~RigRegistry() = default;

void RigRegistry::write(const std::vector<RegValue>& values) {
    WriteRegistryFile(file_, values);
}

settings::Registry RigRegistry::open(settings::RegistryIo* io) {
    return settings::Registry(file_, io);
}

}  // namespace tellavo::transfer::testing
