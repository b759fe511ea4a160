// The Access database provider: sessions on our Jet 4 engine (jet/database.h).
// `Data Source` is the file's path exactly as given.
//
// Thread: the program's one thread. Engine failures are raised as
// DatabaseError naming the file and the reason.
#pragma once

#include "platform/provider.h"

#include <chrono>
#include <memory>
#include <vector>

namespace tellavo::platform::jetprovider {

std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>& properties,
                                             const FileAccess& files = {});

// The commit groups of sessions opened from now on (jet/database.h): by
// default at most 256 pages (1 MiB of journal) begun at most 100 ms before
// the group's last statement, so a power cut loses at most that much and
// other programs wait at most that long for the file's lock. 0 pages: one
// commit per statement (for benchmarks).
void setCommitGrouping(int pageBudget, std::chrono::milliseconds timeBound);

// Whether sessions opened from now on write into a shadow copy of the file and
// put it in place on each commitPending() (jet/database.h): on by default, so
// that the card product and every other reader always find the file whole.
// Off: each group commits in place through the journal (for benchmarks and
// the tests of that path).
void setShadowWrites(bool on);

}  // namespace tellavo::platform::jetprovider
