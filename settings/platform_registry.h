// This platform's settings store for an installation: the registry file the
// installation names (Linux, registry_file_store.h), or the system's registry
// in the 32-bit view (Windows, system_registry_store.h). Either way the
// values mean what registry.h says.
#pragma once

#include "settings/registry.h"

namespace tellavo::settings {

struct Installation;

Registry platformRegistry(const Installation& installation);

}  // namespace tellavo::settings
