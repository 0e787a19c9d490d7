// The snapshot lock: expiry, owners that are gone, clocks that went back, and
// two processes racing for it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>

#include "engine/ovtree.h"
#include "platform/host.h"
#include "platform/process.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A lock as another process would have left it.
struct LockValues {
    std::int64_t age;                // seconds since the lock time (negative: future)
    std::optional<DWORD> pid;        // "Snapshot Lockpid", when set
    std::optional<std::string> host; // "Snapshot Lockhost", when set
};

void PlantLock(Machine& m, const LockValues& v) {
    ASSERT_EQ(m.setDword("Snapshot Status", 1), ERROR_SUCCESS);
    ASSERT_EQ(m.setDword("Snapshot Locktime", static_cast<DWORD>(Now() - v.age)), ERROR_SUCCESS);
    if (v.pid) {
        ASSERT_EQ(m.setDword("Snapshot Lockpid", *v.pid), ERROR_SUCCESS);
    }
    if (v.host) {
        ASSERT_EQ(m.setString("Snapshot Lockhost", *v.host), ERROR_SUCCESS);
    }
}

// The pid of a child that has exited and been reaped: no process has it.
DWORD PidOfExitedChild() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<DWORD>(child);
}

std::string ErrorLog(const Machine& m) { return Machine::readFile(m.workDir() + "/errorLog.txt"); }

}  // namespace

TEST(SnapshotLock, FreeWhenNeverTakenAndHeldOnceTaken) {
    Machine m;
    OVTree tree;
    EXPECT_FALSE(tree.OVSnapLocked());
    EXPECT_EQ(tree.OVLockSnapshot(), 1);
    EXPECT_EQ(m.queryDword("Snapshot Status"), 1u);
    const std::int64_t at = m.queryDword("Snapshot Locktime").value_or(0);
    EXPECT_LE(std::abs(at - Now()), 5);
    EXPECT_EQ(m.queryDword("Snapshot Lockpid"), platform::CurrentProcessId());
    EXPECT_TRUE(tree.OVSnapLocked());
    // A second object of the same process is no owner of its own.
    OVTree other;
    EXPECT_EQ(other.OVTryLockSnapshot(), 1);

    tree.OVUNLockSnapshot();
    EXPECT_EQ(m.queryDword("Snapshot Status"), 0u);
    EXPECT_FALSE(tree.OVSnapLocked());
    EXPECT_EQ(other.OVTryLockSnapshot(), 0);
    EXPECT_EQ(tree.OVTryLockSnapshot(), 1);
}

// What a lock left by someone else means, by its age and its owner.
TEST(SnapshotLock, JudgedByAgeOwnerAndClock) {
    const std::string host = platform::HostName();
    std::int64_t myStart = 0;
    ASSERT_TRUE(platform::ProcessStartTime(platform::CurrentProcessId(), &myStart));
    const DWORD me = platform::CurrentProcessId();
    const DWORD gone = PidOfExitedChild();
    struct Case {
        const char* what;
        LockValues lock;
        bool locked;
        const char* logged;  // a text the error log then holds, or ""
    };
    const Case cases[] = {
        {"30 minutes old, no owner recorded", {30 * 60, std::nullopt, std::nullopt}, true, ""},
        // Seconds before the hour runs out (a lock planted at exactly 3600 s could
        // age past the hour while the test runs).
        {"just under an hour old", {3600 - 5, std::nullopt, std::nullopt}, true, ""},
        {"two hours old", {2 * 3600, std::nullopt, std::nullopt}, false, "has expired"},
        {"two hours old, owner running", {2 * 3600, me, host}, false, "has expired"},
        {"taken just now, owner running here", {0, me, host}, true, ""},
        {"fresh, owner gone", {10, gone, host}, false, "no longer runs"},
        {"fresh, owner's pid reused by a younger process", {Now() - myStart + 100, me, host}, false,
         "no longer runs"},
        {"fresh, owner on another host", {10, gone, host + "-elsewhere"}, true, ""},
        {"fresh, pid but no host", {10, gone, std::nullopt}, true, ""},
        {"30 s in the future", {-30, std::nullopt, std::nullopt}, true, ""},
        {"two hours in the future", {-2 * 3600, std::nullopt, std::nullopt}, false, "in the future"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        OVTree tree;
        PlantLock(m, c.lock);
        EXPECT_EQ(tree.OVSnapLocked(), c.locked);
        // A lock found free has been released: the status reads 0.
        EXPECT_EQ(m.queryDword("Snapshot Status"), c.locked ? 1u : 0u);
        if (*c.logged != '\0') {
            EXPECT_NE(ErrorLog(m).find(c.logged), std::string::npos) << ErrorLog(m);
        }
        // Test-and-take agrees with the test.
        PlantLock(m, c.lock);
        EXPECT_EQ(tree.OVTryLockSnapshot(), c.locked ? 1 : 0);
        if (!c.locked) {
            EXPECT_EQ(m.queryDword("Snapshot Lockpid"), me);
        }
    }
}

TEST(SnapshotLock, FailuresGoToTheErrorLog) {
    Machine m;
    OVTree tree;
    // Without the settings key nothing can be locked, and nothing is created.
    platform::RegKey parent;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenmark", 0, KEY_ALL_ACCESS, parent.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(parent.get(), "Orvane"), ERROR_SUCCESS);
    EXPECT_EQ(tree.OVLockSnapshot(), 0);
    EXPECT_EQ(tree.OVTryLockSnapshot(), -1);
    EXPECT_FALSE(tree.OVSnapLocked());
    tree.OVUNLockSnapshot();
    EXPECT_NE(ErrorLog(m).find("Error: Unable to open the registry\n"), std::string::npos) << ErrorLog(m);
    EXPECT_EQ(m.queryDword("Snapshot Status"), std::nullopt);
}

// Two processes each try 50 times; whoever takes the lock marks itself inside
// a shared counter until it releases. Both inside at once is the fault.
TEST(SnapshotLock, TwoProcessesNeverHoldItTogether) {
    Machine m;
    OVTree tree;
    struct Shared {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        std::atomic<int> takes;
        std::atomic<int> errors;
    };
    void* map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    Shared* shared = new (map) Shared{};
    const auto race = [&] {
        for (int i = 0; i < 50; ++i) {
            const int r = tree.OVTryLockSnapshot();
            if (r < 0) shared->errors.fetch_add(1);
            if (r != 0) continue;
            shared->takes.fetch_add(1);
            if (shared->inside.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
            // While held, the lock is ours for everybody: these reads also
            // give the other process time to (wrongly) take it too.
            if (!tree.OVSnapLocked() || m.queryDword("Snapshot Lockpid") != platform::CurrentProcessId()) {
                shared->overlaps.fetch_add(1);
            }
            shared->inside.fetch_sub(1);
            tree.OVUNLockSnapshot();
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        race();
        ::_exit(0);
    }
    race();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(shared->errors.load(), 0);
    EXPECT_GT(shared->takes.load(), 0);
    EXPECT_EQ(m.queryDword("Snapshot Status"), 0u);
    shared->~Shared();
    ::munmap(map, sizeof(Shared));
}
