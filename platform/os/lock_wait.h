// The wait for a lock another owner holds, the same on every platform: asks
// `tryOnce` again, with short naps, until it has the lock, fails otherwise
// than Locked, or the wait's bound has passed; tells `wait.waiting` as the
// file environment's header says. Used by file_posix.cpp and file_windows.cpp.
#pragma once

#include "platform/os/file.h"

#include <functional>

namespace tellavo::os::detail {

// `tryOnce` returns ok, Locked (another owner holds it), or another failure.
Status waitForLock(const std::function<Status()>& tryOnce, const LockWait& wait);

}  // namespace tellavo::os::detail
