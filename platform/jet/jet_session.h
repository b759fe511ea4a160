// The Access database provider: sessions on our Jet 4 engine (jet/database.h).
// `Data Source` is the file's path exactly as given.
//
// Thread: the program's one thread. Engine failures are raised as
// DatabaseError naming the file and the reason.
#pragma once

#include "platform/provider.h"

#include <memory>
#include <vector>

namespace tellavo::platform::jetprovider {

std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>& properties);

}  // namespace tellavo::platform::jetprovider
