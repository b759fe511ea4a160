/*
 * Wraps the installation's registry file in a Registry that uses the system's file calls.
 */
#include "settings/platform_registry.h"

#include "settings/installation.h"

namespace tellavo::settings {

Registry platformRegistry(const Installation& installation) {
    return Registry(installation.registryFile);
}

}  // namespace tellavo::settings
