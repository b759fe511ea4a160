/*
 * Polls for a lock another owner holds: `waitForLock` tries once before it reads any clock, so a
 * free lock or an outright failure returns at once, then alternates tells, naps and further tries.
 */
#include "platform/os/lock_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tellavo::os::detail {

namespace {

constexpr auto kTellEvery = std::chrono::milliseconds(100);
constexpr auto kLongestNap = std::chrono::milliseconds(20);

}  // namespace

Status waitForLock(const std::function<Status()>& tryOnce, const LockWait& wait) {
    Status s = tryOnce();
    if (s.code() != Status::Locked)
        return s;
    const bool bounded = wait.bound != LockWait::unbounded().bound;
    const auto start = std::chrono::steady_clock::now();
    // One interval back, so the first pass tells at once.
    auto told = start - kTellEvery;
    auto nap = std::chrono::milliseconds(1);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        // Checked before the nap: a bound of 0 ends here after one try.
        if (bounded && waited >= wait.bound)
            return s;
        if (wait.waiting && now - told >= kTellEvery) {
            told = now;
            wait.waiting(waited);
        }
        std::this_thread::sleep_for(nap);
        // Naps run 1, 2, 4, 8, 16, then 20 ms.
        nap = std::min(nap * 2, kLongestNap);
        s = tryOnce();
        if (s.code() != Status::Locked)
            return s;
    }
}

}  // namespace tellavo::os::detail
