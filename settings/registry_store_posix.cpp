// Linux: the settings are in the registry file the installation names.
#include "settings/installation.h"
#include "settings/registry.h"

namespace tellavo::settings {

std::unique_ptr<RegistryStore> openRegistryStore(const Installation& installation) {
    return std::make_unique<Registry>(installation.registryFile);
}

}  // namespace tellavo::settings
