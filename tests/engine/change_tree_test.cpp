// The change tree: pruning to the changes and their paths, the change-tree file
// written by a snapshot and read back for the newest pair, and the files that
// must not be used (older snapshot, short, foreign), which the change view
// passes over for a tree built from the stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ovtree.h"
#include "tests/engine/snapshot_support.h"

namespace {

using testing_machine::Machine;
using namespace testing_snapshot;

std::string ChangeTreeName(const OVTree& t) { return "OVC" + std::to_string(t.m_root.rootId) + ".ov"; }

// The dump of the change tree built from the stores for the object's pair.
std::string BuiltFromStores(OVTree& t) {
    t.OVReleaseFileTree();
    for (int type = 1; type <= OV_REGROOT_SLOTS; ++type) t.OVReleaseRegTree(type);
    t.OVCreateChangeTree();
    t.OVInitRestoreFlag();
    return Dump(t);
}

class ChangeTreeTest : public ::testing::Test {
protected:
    // Two snapshots with one change of each kind between them.
    void SetUp() override {
        Populate(m_);
        {
            OVTree creator(true);
            ASSERT_EQ(creator.m_errorCode, 0) << creator.m_statusText;
        }
        ChangeSome(m_);
        OVTree t;
        ASSERT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone) << t.m_statusText;
        changeTree_ = StoreFile(m_, ChangeTreeName(t));
    }
    Machine m_;
    std::string changeTree_;
};

TEST_F(ChangeTreeTest, PrunedTreeKeepsChangesAndTheirPathsOnly) {
    OVTree t;
    t.OVInitializeChangeView();
    const std::string dump = Dump(t);
    // The changed file four folders down keeps every folder on its way; the
    // unchanged siblings are gone.
    EXPECT_NE(dump.find("C:\\windows type=0 below=100\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("C:\\windows\\system32\\drivers\\etc\\hosts type=1 below=100\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("win.ini"), std::string::npos) << dump;
    EXPECT_NE(dump.find("C:\\Program Files\\Tool\\plugin.dll type=2 below=010\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("tool.exe"), std::string::npos) << dump;
    EXPECT_NE(dump.find("C:\\data\\old.txt type=3 below=001\n"), std::string::npos) << dump;
    // Registry: the changed value's key and the added key, not the untouched one.
    EXPECT_NE(dump.find("\\Acme\\Tool type=1"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\\Acme\\Other"), std::string::npos) << dump;
    EXPECT_NE(dump.find("R1\\.Default\\Software\\Acme\\New type=2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("volume C changed=1 added=1 deleted=1\n"), std::string::npos) << dump;
}

TEST_F(ChangeTreeTest, NewestPairIsReadFromTheFileAndEqualsTheTreeBuiltFromTheStores) {
    OVTree built;
    const std::string fromStores = BuiltFromStores(built);

    // With the file-tree store moved away, only the change-tree file can give
    // the file side: what the view shows comes from the file.
    OVTree t;
    const std::string store = StoreFile(m_, "OVF" + std::to_string(t.m_root.rootId) + ".ov");
    std::filesystem::rename(store, store + ".away");
    t.OVInitializeChangeView();
    std::filesystem::rename(store + ".away", store);
    EXPECT_EQ(Dump(t), fromStores);
    EXPECT_TRUE(t.m_fileTreeLoaded);
    EXPECT_EQ(t.m_root.volumeCounts[0].deleted, built.m_root.volumeCounts[0].deleted);
}

TEST_F(ChangeTreeTest, OlderPairIsBuiltFromTheStores) {
    OVTree t;
    // A third snapshot with nothing changed: the newest pair is empty, the
    // pair (0, 2) still shows the changes.
    ASSERT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone);
    ASSERT_TRUE(t.OVSetCompareChangeNum(0, 2));
    t.OVInitializeChangeView();
    EXPECT_NE(Dump(t).find("C:\\data\\old.txt type=3"), std::string::npos) << Dump(t);
}

// Change-tree files that must not be used, made from the good one.
struct BadFile {
    const char* name;
    void (*spoil)(const std::string& path, const std::string& older);
};

void Truncate(const std::string& path, const std::string&) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10);
}
void Longer(const std::string& path, const std::string&) {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(24, '\0');
}
void ForeignRootId(const std::string& path, const std::string&) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(36);
    const char other[4] = {0x12, 0x34, 0x56, 0x78};
    f.write(other, 4);
}
void FileTreeStoreInstead(const std::string& path, const std::string&) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.put('\0');  // byte 0 of a file-tree store
}
void FromOlderSnapshot(const std::string& path, const std::string& older) {
    std::filesystem::copy_file(older, path, std::filesystem::copy_options::overwrite_existing);
}
void HeaderOnly(const std::string& path, const std::string&) { std::filesystem::resize_file(path, 1000); }

class BadChangeTreeFileTest : public ChangeTreeTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadChangeTreeFileTest, IsPassedOverForTheTreeBuiltFromTheStores) {
    // The file of the pair (0, 1) is kept; a third snapshot with a change
    // writes the file of the pair (1, 2).
    const std::string older = changeTree_ + ".older";
    std::filesystem::copy_file(changeTree_, older);
    m_.writeFile("windows/win.ini", 99, 1'000'200);
    {
        OVTree t;
        ASSERT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone);
    }
    GetParam().spoil(changeTree_, older);

    OVTree built;
    const std::string fromStores = BuiltFromStores(built);
    ASSERT_NE(fromStores.find("win.ini type=1"), std::string::npos) << fromStores;

    OVTree t;
    t.OVInitializeChangeView();
    EXPECT_EQ(Dump(t), fromStores);
    EXPECT_NE(Machine::readFile(StoreFile(m_, "errorLog.txt")).find("change-tree file"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, BadChangeTreeFileTest,
                         ::testing::Values(BadFile{"Truncated", Truncate}, BadFile{"HeaderOnly", HeaderOnly},
                                           BadFile{"TrailingBytes", Longer},
                                           BadFile{"ForeignRootId", ForeignRootId},
                                           BadFile{"FileTreeStore", FileTreeStoreInstead},
                                           BadFile{"FromOlderSnapshot", FromOlderSnapshot}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChangeTreeTest, MissingFileIsBuiltFromTheStoresWithTheSameResult) {
    OVTree withFile;
    withFile.OVInitializeChangeView();
    std::filesystem::remove(changeTree_);
    OVTree without;
    without.OVInitializeChangeView();
    EXPECT_EQ(Dump(without), Dump(withFile));
}

TEST_F(ChangeTreeTest, ChangeViewRootsAreFoundByIdentifierWithoutLoading) {
    OVTree t;
    t.OVInitializeChangeView();
    const OVVolume_s* c = t.m_root.volumes[0];
    ASSERT_NE(c, nullptr);
    t.m_oid[1] = c->ordinal;
    EXPECT_EQ(t.OVCVGetVolumePtr(), c);
    t.m_oid[1] = 9999;
    EXPECT_EQ(t.OVCVGetVolumePtr(), nullptr);
    const OVRegRoot_s* hklm = t.m_root.regRoots[OV_HKEY_LOCAL_MACHINE - 1];
    ASSERT_NE(hklm, nullptr);
    t.m_oid[1] = hklm->ordinal;
    EXPECT_EQ(t.OVCVGetRegRootPtr(), hklm);
}

TEST_F(ChangeTreeTest, RestoredMarksAreClearedOnEveryKey) {
    OVTree t;
    t.OVInitializeChangeView();
    OVRegRoot_s* users = t.m_root.regRoots[OV_HKEY_USERS - 1];
    ASSERT_NE(users, nullptr);
    ASSERT_NE(users->children, nullptr);
    OVRegKey_s* top = users->children->key;
    top->freqChanged = 1;
    ASSERT_NE(top->children, nullptr);
    top->children->key->freqChanged = 1;
    EXPECT_EQ(t.OVInitRestoreFlag(), 1);
    EXPECT_EQ(top->freqChanged, 0);
    EXPECT_EQ(top->children->key->freqChanged, 0);
}

}  // namespace
