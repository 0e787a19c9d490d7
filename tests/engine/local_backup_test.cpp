// The local backup route (".ovb" copies beside the store), recovery from it,
// and the operations that delete groups of store files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"
#include "tests/engine/store_fixture.h"

using testing_machine::Machine;
using namespace testing_store;

namespace {

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// The contents of the four files of a set (suffix "" the store, "b" the copies).
std::vector<std::string> SetContents(const std::string& dir, int id, const std::string& suffix) {
    std::vector<std::string> contents{Read(dir + "/" + TreeStore(id) + suffix)};
    for (int type = 1; type <= 3; ++type) contents.push_back(Read(dir + "/" + RegStore(type, id) + suffix));
    return contents;
}

bool NoStagingLeft(const std::string& dir) {
    const std::set<std::string> names = Names(dir);
    return std::none_of(names.begin(), names.end(),
                        [](const std::string& n) { return n.find(".part") != std::string::npos; });
}

}  // namespace

TEST(LocalBackup, CopiesTheFourStoresAndOverwritesAnOlderSet) {
    Machine m;
    OVTree tree;
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    WriteStoreSet(dir, id, '\1', "older", "b");
    WriteStoreSet(dir, id, '\1', "current");
    ASSERT_EQ(tree.OVSnapShotBackup(), 1);
    EXPECT_EQ(SetContents(dir, id, "b"), SetContents(dir, id, ""));
    EXPECT_TRUE(NoStagingLeft(dir));
}

// A backup that cannot complete leaves the previous set exactly as it was:
// a mixed set would recover into a store whose halves disagree.
TEST(LocalBackup, FailedBackupKeepsThePreviousSet) {
    struct Case {
        const char* what;
        const char* breakIt;  // "missing OVR3", "damaged store"
    };
    const Case cases[] = {{"a registry store is missing", "missing"}, {"the file-tree store is damaged", "damaged"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        OVTree tree;
        const int id = tree.m_root.rootId;
        const std::string dir = m.workDir();
        WriteStoreSet(dir, id, '\1', "good", "b");
        WriteStoreSet(dir, id, std::string(c.breakIt) == "damaged" ? '\0' : '\1', "current");
        if (std::string(c.breakIt) == "missing") std::filesystem::remove(dir + "/" + RegStore(3, id));
        const std::vector<std::string> before = SetContents(dir, id, "b");
        EXPECT_EQ(tree.OVSnapShotBackup(), 0);
        EXPECT_EQ(SetContents(dir, id, "b"), before);
        EXPECT_TRUE(NoStagingLeft(dir));
        EXPECT_NE(Read(dir + "/errorLog.txt").find("OVSnapShotBackup"), std::string::npos);
    }
}

TEST(LocalBackup, RecoveryBringsTheSetBack) {
    Machine m;
    OVTree tree;
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    WriteStoreSet(dir, id, '\1', "saved", "b");
    WriteStoreSet(dir, id, '\0', "broken");
    ASSERT_EQ(tree.OVSnapShotRecover(), 1);
    EXPECT_EQ(SetContents(dir, id, ""), SetContents(dir, id, "b"));
    EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id)), "saved");
    EXPECT_TRUE(NoStagingLeft(dir));
}

// A copy that fails after others succeeded: nothing of the store is replaced.
TEST(LocalBackup, RecoveryFailingHalfWayChangesNothing) {
    Machine m;
    OVTree tree;
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    WriteStoreSet(dir, id, '\1', "saved", "b");
    WriteStoreSet(dir, id, '\0', "broken");
    // The last copy of the set is there but cannot be copied.
    const std::string last = dir + "/" + RegStore(3, id) + "b";
    std::filesystem::remove(last);
    std::filesystem::create_directory(last);
    const std::vector<std::string> before = SetContents(dir, id, "");
    EXPECT_EQ(tree.OVSnapShotRecover(), 0);
    EXPECT_EQ(SetContents(dir, id, ""), before);
    EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id) + "b"), "saved");
    EXPECT_TRUE(NoStagingLeft(dir));
}

// With a server named but its share out of reach the server routes are not
// available here: the local copies are made.
TEST(LocalBackup, ServerWithoutShareFallsBackToLocalCopies) {
    Machine m;
    ASSERT_EQ(m.setString("Server Name", "nosuchserver"), ERROR_SUCCESS);
    OVTree tree;
    ASSERT_TRUE(tree.context().networkMode);
    ASSERT_FALSE(tree.context().storeWritable);
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    WriteStoreSet(dir, id, '\1', "current");
    EXPECT_EQ(tree.OVSnapShotBackup(), 1);
    EXPECT_EQ(SetContents(dir, id, "b"), SetContents(dir, id, ""));
}

TEST(LocalBackup, DeletionsTakeTheirOwnGroupOnly) {
    const std::vector<std::string> files = {
        "OVF7.ov", "ovFilter.ov", "OVR17.ov", "OVF7.ovb", "ovr17.OVB", "OVComputerInfo.ov", "OVF7.ovb.part",
        "OVD0101.txt", "ov.txt", "errorLog.txt", "Other.ov", "ChangeReport.txt", "OVX.ovx"};
    struct Case {
        const char* operation;
        std::set<std::string> gone;
    };
    const Case cases[] = {
        {"OVSnapshotClean", {"OVF7.ov", "ovFilter.ov", "OVR17.ov", "OVComputerInfo.ov"}},
        {"OVOldBackupDel", {"OVF7.ovb", "ovr17.OVB"}},
        {"OVSnapDirClean", {"OVD0101.txt", "ov.txt", "errorLog.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        Machine m;
        OVTree tree;
        const std::string dir = m.workDir();
        // Only the files of the table: the object's own description and log go.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const std::string& name : files) WriteBytes(dir + "/" + name, "x");
        // A folder with a matching name is never deleted.
        std::filesystem::create_directory(dir + "/OVfolder.ov");
        const std::string op = c.operation;
        if (op == "OVSnapshotClean") tree.OVSnapshotClean();
        if (op == "OVOldBackupDel") tree.OVOldBackupDel();
        if (op == "OVSnapDirClean") tree.OVSnapDirClean();
        std::set<std::string> expected(files.begin(), files.end());
        for (const std::string& name : c.gone) expected.erase(name);
        expected.insert("OVfolder.ov");
        EXPECT_EQ(Names(dir), expected);
    }
}
