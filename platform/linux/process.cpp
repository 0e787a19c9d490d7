// Process facts from kill(2) and /proc.
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

// The start time in /proc counts whole clock ticks after a boot time that
// /proc/stat gives in whole seconds, so it is only good to about a second.
constexpr std::int64_t kStartTimeSlack = 2;

bool BootTime(std::int64_t* bootedAt) {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "btime ") == 0) {
            *bootedAt = std::strtoll(line.c_str() + 6, nullptr, 10);
            return *bootedAt > 0;
        }
    }
    return false;
}

}  // namespace

DWORD CurrentProcessId() { return static_cast<DWORD>(::getpid()); }

bool ProcessStartTime(DWORD pid, std::int64_t* startedAt) {
    if (pid == 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold spaces and
    // parentheses itself: the fields after it start after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    // Fields 3 to 21 come before the start time (field 22).
    std::string skip;
    for (int field = 3; field <= 21; ++field) {
        if (!(fields >> skip)) return false;
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return false;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    std::int64_t bootedAt = 0;
    if (perSecond <= 0 || !BootTime(&bootedAt)) return false;
    *startedAt = bootedAt + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(perSecond));
    return true;
}

ProcessFate ProcessStillRunning(DWORD pid, std::int64_t seenAt) {
    // Pids above INT_MAX are not pids; 0 and negatives would signal groups.
    if (pid == 0 || pid > 0x7FFFFFFFu) return ProcessFate::kUnknown;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessFate::kGone;
    std::int64_t startedAt = 0;
    if (!ProcessStartTime(pid, &startedAt)) return ProcessFate::kRunning;
    return startedAt > seenAt + kStartTimeSlack ? ProcessFate::kGone : ProcessFate::kRunning;
}

}  // namespace platform
