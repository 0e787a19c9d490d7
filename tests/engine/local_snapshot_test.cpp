// The snapshot procedures on a machine in a folder: the first snapshot at
// construction in creator mode, a later snapshot with changes in files and
// registry, the lock, failed store writes, and processes killed mid-snapshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/snapshot_support.h"

namespace {

using testing_machine::Machine;
using namespace testing_snapshot;

std::string TreeStoreName(const OVTree& t) { return "OVF" + std::to_string(t.m_root.rootId) + ".ov"; }
std::string RegStoreName(const OVTree& t, int type) {
    return "OVR" + std::to_string(type) + std::to_string(t.m_root.rootId) + ".ov";
}

// The four stores as they are on disk, to show that a failed snapshot left
// them as they were.
std::vector<std::string> StoreBytes(const Machine& m, const OVTree& t) {
    std::vector<std::string> out{Machine::readFile(StoreFile(m, TreeStoreName(t)))};
    for (int type = 1; type <= 3; ++type) out.push_back(Machine::readFile(StoreFile(m, RegStoreName(t, type))));
    return out;
}

// Loads the whole stored forest (file tree and roots 1 to 3) of a new object.
void LoadAll(OVTree& t) {
    ASSERT_EQ(t.OVOpenFile(CString(std::to_string(t.m_root.rootId))), 1);
    ASSERT_EQ(t.OVReadTree(), 1);
    for (int type = 1; type <= 3; ++type) ASSERT_EQ(t.OVReadRegTree(type, false), 1) << type;
}

// First snapshot in creator mode, then the backup the snapshot manager makes
// after each snapshot.
void FirstSnapshot(Machine& m) {
    Populate(m);
    OVTree creator(true);
    ASSERT_EQ(creator.m_errorCode, 0) << creator.m_statusText;
    ASSERT_EQ(creator.OVSnapShotBackup(), 1);
}

class LocalSnapshotTest : public ::testing::Test {
protected:
    Machine m_;
};

TEST_F(LocalSnapshotTest, CreatorModeBuildsTheFirstSnapshotMarkedComplete) {
    Populate(m_);
    OVTree creator(true);
    EXPECT_EQ(creator.m_errorCode, 0) << creator.m_statusText;
    const std::string store = Machine::readFile(StoreFile(m_, TreeStoreName(creator)));
    ASSERT_GT(store.size(), 1284u);
    EXPECT_EQ(store[0], 1);
    for (int type = 1; type <= 3; ++type) EXPECT_TRUE(std::filesystem::exists(StoreFile(m_, RegStoreName(creator, type))));
    EXPECT_TRUE(m_.queryDword("Progress Time").has_value());
    // Nothing of the forest stays in memory, and the lock is free again.
    EXPECT_EQ(creator.m_root.volumes[0], nullptr);
    EXPECT_EQ(creator.OVTryLockSnapshot(), 0);
    creator.OVUNLockSnapshot();

    OVTree reader;
    EXPECT_EQ(reader.m_errorCode, 0);
    EXPECT_EQ(Instances(reader), std::vector<int>{0});
    LoadAll(reader);
    EXPECT_EQ(FileHistory(reader, "C:\\windows\\win.ini"), (std::vector<std::pair<int, int>>{{0, OV_ADDED}}));
    EXPECT_EQ(ValueHistory(reader, OV_HKEY_LOCAL_MACHINE, "Software\\Acme\\Tool", "Path").size(), 1u);
}

TEST_F(LocalSnapshotTest, LaterSnapshotRecordsChangesInFilesAndRegistry) {
    FirstSnapshot(m_);
    ChangeSome(m_);
    std::vector<std::string> progress;
    {
        OVTree t;
        ASSERT_EQ(t.m_errorCode, 0);
        t.context().progress = [&progress](const char* text) { progress.emplace_back(text); };
        EXPECT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone) << t.m_statusText;
        EXPECT_EQ(t.m_compareTo, 1);
        EXPECT_EQ(t.m_compareFrom, 0);
        for (const OVRegRoot_s* r : t.m_root.regRoots) EXPECT_EQ(r, nullptr);
        EXPECT_EQ(t.m_root.volumes[0], nullptr);
    }
    // The progress texts in their order: loading, folders, the file side, keys
    // and roots, the change tree.
    ASSERT_GE(progress.size(), 8u);
    EXPECT_EQ(progress.front(), "Loading Snapshots");
    EXPECT_EQ(progress[1].rfind("   C:\\", 0), 0u) << progress[1];
    EXPECT_EQ(progress[progress.size() - 2], "Synchronising snapshots....");
    EXPECT_EQ(progress.back(), "Synchronising snapshots....");
    int progressing = 0;
    for (const std::string& p : progress) progressing += p == "progressing....  " ? 1 : 0;
    EXPECT_EQ(progressing, 4 + 3 * 3);  // four for the file side, three per root

    OVTree reader;
    EXPECT_EQ(reader.m_errorCode, 0);
    EXPECT_EQ(Instances(reader), (std::vector<int>{0, 1}));
    EXPECT_EQ(Machine::readFile(StoreFile(m_, TreeStoreName(reader)))[0], 1);
    LoadAll(reader);
    using History = std::vector<std::pair<int, int>>;
    EXPECT_EQ(FileHistory(reader, "C:\\windows\\system32\\drivers\\etc\\hosts"), (History{{0, OV_ADDED}, {1, OV_CHANGED}}));
    EXPECT_EQ(FileHistory(reader, "C:\\Program Files\\Tool\\plugin.dll"), (History{{1, OV_ADDED}}));
    EXPECT_EQ(FileHistory(reader, "C:\\data\\old.txt"), (History{{0, OV_ADDED}, {1, OV_DELETED}}));
    EXPECT_EQ(FileHistory(reader, "C:\\windows\\win.ini"), (History{{0, OV_ADDED}}));
    using Values = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(ValueHistory(reader, OV_HKEY_LOCAL_MACHINE, "Software\\Acme\\Tool", "Path"),
              (Values{{0, "C:\\Program Files\\Tool"}, {1, "D:\\Tool"}}));
    EXPECT_EQ(ValueHistory(reader, OV_HKEY_USERS, ".Default\\Software\\Acme\\New", "Size"), (Values{{1, "12"}}));
    // The counts stored for drive C: one changed, one added, one deleted file.
    const OVRootCount_s& c = reader.m_root.volumeCounts[0];
    EXPECT_EQ(c.added, 1);
    EXPECT_EQ(c.deleted, 1);
    EXPECT_GE(c.changed, 1);
    // The change tree of the new pair was written beside the stores.
    EXPECT_TRUE(std::filesystem::exists(StoreFile(m_, "OVC" + std::to_string(reader.m_root.rootId) + ".ov")));
}

TEST_F(LocalSnapshotTest, HeldLockAnswersOneAndChangesNothing) {
    FirstSnapshot(m_);
    ChangeSome(m_);
    OVTree holder;
    ASSERT_EQ(holder.OVTryLockSnapshot(), 0);
    OVTree t;
    const std::vector<std::string> before = StoreBytes(m_, t);
    EXPECT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapLocked);
    EXPECT_EQ(StoreBytes(m_, t), before);
    holder.OVUNLockSnapshot();
    EXPECT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone);
}

TEST_F(LocalSnapshotTest, NoStoreAnswersMinusOneAndReleasesTheLockAtOnce) {
    Populate(m_);
    OVTree t;  // not creator mode: no manager to ask, no store
    EXPECT_EQ(t.m_errorCode, OVTree::kNoSnapManager);
    EXPECT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapNoStore);
    OVTree other;
    EXPECT_EQ(other.OVTryLockSnapshot(), 0) << "the lock was left behind";
    other.OVUNLockSnapshot();
}

// A store that cannot be written: a folder stands where its temporary file
// must go (this holds for root too, unlike permissions).
struct WriteFailure {
    const char* what;
    int blockedStore;  // 0 the file-tree store, else the registry root type
};

class FailedWriteTest : public LocalSnapshotTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(FailedWriteTest, AnswersMinusTwoAndKeepsEveryCompletedSnapshotReadable) {
    FirstSnapshot(m_);
    ChangeSome(m_);
    std::string blocked;
    {
        OVTree t;
        blocked = StoreFile(m_, GetParam().blockedStore == 0 ? TreeStoreName(t)
                                                             : RegStoreName(t, GetParam().blockedStore)) +
                  ".tmp";
        std::filesystem::create_directory(blocked);
        EXPECT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapWriteFailed);
        // The store is not marked complete, and the lock is free.
        if (GetParam().blockedStore != 0) {
            EXPECT_EQ(Machine::readFile(StoreFile(m_, TreeStoreName(t)))[0], 0);
        }
        OVTree other;
        EXPECT_EQ(other.OVTryLockSnapshot(), 0);
        other.OVUNLockSnapshot();
    }
    std::filesystem::remove(blocked);

    // A new object finds the first snapshot whole (recovered from its backup
    // when the failure came after the file-tree store).
    OVTree reader;
    EXPECT_EQ(reader.m_errorCode, 0) << reader.m_statusText;
    EXPECT_EQ(Instances(reader), std::vector<int>{0});
    LoadAll(reader);
    EXPECT_EQ(FileHistory(reader, "C:\\data\\old.txt"), (std::vector<std::pair<int, int>>{{0, OV_ADDED}}));
    EXPECT_EQ(ValueHistory(reader, OV_HKEY_LOCAL_MACHINE, "Software\\Acme\\Tool", "Path").size(), 1u);
    // And the next snapshot goes through.
    EXPECT_EQ(reader.OVTakeLocalSnap(), OVTree::kSnapDone);
}

INSTANTIATE_TEST_SUITE_P(Stores, FailedWriteTest,
                         ::testing::Values(WriteFailure{"FileTree", 0}, WriteFailure{"Users", OV_HKEY_USERS},
                                           WriteFailure{"LocalMachine", OV_HKEY_LOCAL_MACHINE},
                                           WriteFailure{"CurrentConfig", OV_HKEY_CURRENT_CONFIG}),
                         [](const auto& info) { return std::string(info.param.what); });

// A snapshot process killed at a point: during the file scan (a folder's
// progress text), while the file-tree store is written, between registry roots,
// after the store was marked complete but before the change tree.
struct KillPoint {
    const char* name;
    const char* point;      // a checkpoint name, or nullptr for "a folder is being scanned"
    int completedAfterKill;  // snapshots readable afterwards
};

class CrashTest : public LocalSnapshotTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(CrashTest, KilledSnapshotLeavesEveryCompletedSnapshotReadableAndNoLock) {
    FirstSnapshot(m_);
    ChangeSome(m_);
    const KillPoint kill = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OVTree t;
        if (kill.point == nullptr) {
            t.context().progress = [](const char* text) {
                if (std::strncmp(text, "   C:\\", 6) == 0) ::raise(SIGKILL);
            };
        } else {
            const std::string wanted = kill.point;
            t.context().checkpoint = [wanted](const char* point) {
                if (wanted == point) ::raise(SIGKILL);
            };
        }
        t.OVTakeLocalSnap();
        ::_exit(3);  // the point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    OVTree reader;
    EXPECT_EQ(reader.m_errorCode, 0) << reader.m_statusText;
    std::vector<int> expected;
    for (int i = 0; i < kill.completedAfterKill; ++i) expected.push_back(i);
    EXPECT_EQ(Instances(reader), expected);
    LoadAll(reader);
    EXPECT_EQ(FileHistory(reader, "C:\\windows\\win.ini"), (std::vector<std::pair<int, int>>{{0, OV_ADDED}}));
    // The dead owner's lock does not block the next snapshot.
    EXPECT_EQ(reader.OVTakeLocalSnap(), OVTree::kSnapDone) << reader.m_statusText;
    OVTree after;
    expected.push_back(kill.completedAfterKill);
    EXPECT_EQ(Instances(after), expected);
}

INSTANTIATE_TEST_SUITE_P(Points, CrashTest,
                         ::testing::Values(KillPoint{"DuringFileScan", nullptr, 1},
                                           KillPoint{"DuringFileStoreWrite", "file store volume", 1},
                                           KillPoint{"AfterFileStore", "file store written", 1},
                                           KillPoint{"BetweenRoots1And2", "registry root 1 written", 1},
                                           KillPoint{"BetweenRoots2And3", "registry root 2 written", 1},
                                           KillPoint{"AfterMarkedComplete", "complete", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
