// Facts about processes of this machine, for locks that name their owner.
//
// A lock that records the pid of its owner can be judged by anyone on the same
// host: the owner is gone when no process has that pid, or when the process
// that has it now started after the lock was taken (the pid was reused).
// Sources on Linux: getpid, kill(pid, 0), the start time in /proc/<pid>/stat
// (clock ticks after boot) and the boot time "btime" in /proc/stat.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace platform {

// The id of the calling process.
DWORD CurrentProcessId();

enum class ProcessFate {
    kRunning,  // a process with that pid runs and started no later than asked
    kGone,     // no such process, or the pid now belongs to a younger process
    kUnknown,  // cannot be told (pid 0, no /proc)
};

// Whether the process `pid`, which was known to run at `seenAt` (seconds since
// 1970), still runs. A process with that pid that started more than a couple
// of seconds after `seenAt` is another process that reused the pid.
ProcessFate ProcessStillRunning(DWORD pid, std::int64_t seenAt);

// Start time of process `pid` in seconds since 1970; false when unknown.
bool ProcessStartTime(DWORD pid, std::int64_t* startedAt);

}  // namespace platform
