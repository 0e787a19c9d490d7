// The integrity flag of the file-tree store and the checks made on it: recovery
// of a damaged store from its backup, the first backup of an intact one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"
#include "tests/engine/store_fixture.h"

using testing_machine::Machine;
using namespace testing_store;

namespace {

// The checks set an error only when they fail: start from none, whatever the
// construction of the object left there.
void ClearError(OVTree& tree) {
    tree.m_errorCode = 0;
    tree.m_statusText[0] = '\0';
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

}  // namespace

TEST(Integrity, FlagIsWrittenInPlace) {
    Machine m;
    OVTree tree;
    const std::string store = m.workDir() + "/" + TreeStore(tree.m_root.rootId);
    WriteBytes(store, TreeBytes('\0', "rest of the store"));
    const ino_t inode = Inode(store);

    ASSERT_EQ(tree.OVUpdateIntegrity(), 1);
    std::string bytes = Read(store);
    EXPECT_EQ(bytes, TreeBytes('\1', "rest of the store"));
    // The same file, changed where it lies.
    EXPECT_EQ(Inode(store), inode);

    ASSERT_EQ(tree.OVUpdateNotIntegrity(), 1);
    EXPECT_EQ(Read(store), TreeBytes('\0', "rest of the store"));
    EXPECT_EQ(Inode(store), inode);
}

TEST(Integrity, FlagOfAMissingOrEmptyStoreIsNotWritten) {
    Machine m;
    OVTree tree;
    const std::string store = m.workDir() + "/" + TreeStore(tree.m_root.rootId);
    EXPECT_EQ(tree.OVUpdateIntegrity(), 0);
    EXPECT_FALSE(Exists(store));
    // An empty file is no store: it does not grow a flag byte.
    WriteBytes(store, "");
    EXPECT_EQ(tree.OVUpdateIntegrity(), 0);
    EXPECT_EQ(Read(store), "");
    EXPECT_NE(Read(m.workDir() + "/errorLog.txt").find("integrity flag"), std::string::npos);
}

// OVCheckIntegrityR over the states a store and its backup can be in.
TEST(Integrity, CheckAtConstructionRecoversOrBacksUp) {
    enum Backup { kNone, kGood, kMissingOne, kDamagedCopy };
    struct Case {
        const char* what;
        char flag;           // the store's integrity byte
        Backup backup;       // the ".ovb" set beside it
        bool installFlag;
        int result;
        int errorCode;
        const char* status;
        const char* storeTagAfter;  // tag of the file-tree store after; "" when it is gone
    };
    const Case cases[] = {
        {"damaged, good backup: recovered", '\0', kGood, false, 1, 0, "", "backup"},
        {"damaged, no backup: store deleted", '\0', kNone, false, 0, -5, "Can not recover  OV files", ""},
        {"damaged, backup missing a file", '\0', kMissingOne, false, 0, -5, "Can not recover  OV files", ""},
        {"damaged, backup itself damaged", '\0', kDamagedCopy, false, 0, -5, "Can not recover  OV files", ""},
        {"flag neither 0 nor 1 is damaged", '\7', kGood, false, 1, 0, "", "backup"},
        {"damaged, install flag: left alone", '\0', kGood, true, 1, 0, "", "store"},
        {"intact, good backup: nothing to do", '\1', kGood, false, 1, 0, "", "store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        OVTree tree;
        const int id = tree.m_root.rootId;
        const std::string dir = m.workDir();
        WriteStoreSet(dir, id, c.flag, "store");
        if (c.backup != kNone) WriteStoreSet(dir, id, c.backup == kDamagedCopy ? '\0' : '\1', "backup", "b");
        if (c.backup == kMissingOne) std::filesystem::remove(dir + "/" + RegStore(2, id) + "b");
        const std::string backupBefore = Read(dir + "/" + TreeStore(id) + "b");
        if (c.installFlag) {
            ASSERT_EQ(m.setDword("Install Flag", 0), ERROR_SUCCESS);
        }

        ClearError(tree);
        EXPECT_EQ(tree.OVCheckIntegrityR(), c.result);
        EXPECT_EQ(tree.m_errorCode, c.errorCode);
        EXPECT_STREQ(tree.m_statusText, c.status);
        EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id)), c.storeTagAfter);
        if (*c.storeTagAfter == '\0') {
            // The whole store went, the machine description with it ...
            EXPECT_FALSE(Exists(dir + "/" + RegStore(1, id)));
            EXPECT_FALSE(Exists(dir + "/OVComputerInfo.ov"));
        } else {
            EXPECT_EQ(Read(dir + "/" + RegStore(3, id)), std::string("registry 3 ") + c.storeTagAfter);
        }
        // ... but never a backup copy: it may be the last of a complete snapshot.
        EXPECT_EQ(Read(dir + "/" + TreeStore(id) + "b"), backupBefore);
        if (c.backup == kGood) {
            EXPECT_TRUE(Exists(dir + "/" + RegStore(3, id) + "b"));
        }
    }
}

TEST(Integrity, IntactStoreGetsOneBackupOnly) {
    Machine m;
    OVTree tree;
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    WriteStoreSet(dir, id, '\1', "first");
    ClearError(tree);
    ASSERT_EQ(tree.OVCheckIntegrityR(), 1);
    EXPECT_EQ(tree.m_errorCode, 0);
    EXPECT_EQ(Read(dir + "/" + TreeStore(id) + "b"), TreeBytes('\1', "first"));
    for (int type = 1; type <= 3; ++type) {
        EXPECT_EQ(Read(dir + "/" + RegStore(type, id) + "b"), "registry " + std::to_string(type) + " first");
    }
    // A later object finds the copies and makes none.
    WriteStoreSet(dir, id, '\1', "second");
    OVTree later;
    ASSERT_EQ(later.m_root.rootId, id);
    EXPECT_EQ(later.OVCheckIntegrityR(), 1);
    EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id) + "b"), "first");
}

TEST(Integrity, FailedFirstBackupIsReported) {
    Machine m;
    OVTree tree;
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    WriteStoreSet(dir, id, '\1', "store");
    std::filesystem::remove(dir + "/" + RegStore(3, id));
    ClearError(tree);
    EXPECT_EQ(tree.OVCheckIntegrityR(), 0);
    EXPECT_EQ(tree.m_errorCode, -4);
    EXPECT_STREQ(tree.m_statusText, "Can not take backup of OVfile");
    // Nothing half-made: no copy, no staging file.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        EXPECT_EQ(name.find(".ovb"), std::string::npos) << name;
    }
    EXPECT_TRUE(Exists(dir + "/" + TreeStore(id)));
}

TEST(Integrity, NoStoreIsNoSuccess) {
    Machine m;
    OVTree tree;
    ClearError(tree);
    EXPECT_EQ(tree.OVCheckIntegrityR(), 0);
    EXPECT_EQ(tree.OVCheckIntegrityBR(), 0);
    EXPECT_EQ(tree.m_errorCode, 0);
}

TEST(Integrity, CheckOnDemandBacksUpAgainOrRecovers) {
    Machine m;
    OVTree tree;
    const int id = tree.m_root.rootId;
    const std::string dir = m.workDir();
    // Intact: backed up even over an existing set.
    WriteStoreSet(dir, id, '\1', "old", "b");
    WriteStoreSet(dir, id, '\1', "new");
    EXPECT_EQ(tree.OVCheckIntegrityBR(), 1);
    EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id) + "b"), "new");
    // Damaged: recovered.
    WriteStoreSet(dir, id, '\0', "broken");
    EXPECT_EQ(tree.OVCheckIntegrityBR(), 1);
    EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id)), "new");
    EXPECT_EQ(Read(dir + "/" + TreeStore(id))[0], '\1');
    // Damaged without a backup: reported, and the store is left for the caller.
    std::filesystem::remove(dir + "/" + RegStore(1, id) + "b");
    WriteStoreSet(dir, id, '\0', "broken");
    EXPECT_EQ(tree.OVCheckIntegrityBR(), 0);
    EXPECT_EQ(tree.m_errorCode, -5);
    EXPECT_STREQ(tree.m_statusText, "Can not take recover  OV files");
    EXPECT_EQ(TreeTag(dir + "/" + TreeStore(id)), "broken");
}
