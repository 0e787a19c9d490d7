// Change navigation over a real history of three snapshots
// (tests/engine/browse_history.h): the next changed, added or deleted object in
// tree order across volumes and registry roots, in both views, from the
// beginning and from any object, and starts that name nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/browse_history.h"

namespace {

using namespace testing_browse;

// Every result of one kind, from the beginning to the end, each search
// continuing from the previous result; at most `limit` steps so that a search
// that never ends shows as a failure.
std::vector<std::string> Sequence(OVTree& t, bool full, int kind, std::string start = "", int limit = 20) {
    std::vector<std::string> names;
    for (int i = 0; i < limit; ++i) {
        OVobjectInfo_s* r = full ? t.OVFVFindNextChange(start, kind) : t.OVFindNextChange(start, kind);
        if (r == nullptr) break;
        EXPECT_EQ(r->next, nullptr);
        names.emplace_back(r->name);
        start = r->oid;
        OVReleaseObjectInfo(r);
    }
    return names;
}

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BuildHistory(m_), "");
        t_ = std::make_unique<OVTree>();
        ASSERT_EQ(t_->m_errorCode, 0);
        ASSERT_TRUE(t_->OVSetCompareChangeNum(0, 1));
    }
    void listRoot(bool full) { OVReleaseObjectInfo(full ? t_->OVFVGetNextLevel() : t_->OVGetNextLevel()); }
    std::string oidOf(bool full, const std::vector<std::string>& path) {
        OVobjectInfo_s* r = Walk(*t_, full, path);
        const std::string oid = r != nullptr ? r->oid : "";
        OVReleaseObjectInfo(r);
        return oid;
    }

    Machine m_;
    std::unique_ptr<OVTree> t_;
};

// In order: drive C, drive D, then HKEY_USERS, HKEY_LOCAL_MACHINE; the
// settings key (Quenmark\Orvane) changes with every snapshot.
TEST_F(NavigationTest, EveryKindInTreeOrderAcrossVolumesAndRoots) {
    struct Row {
        int kind;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {OV_CHANGED, {"hosts", "cfg.ini", "Tool", "Orvane"}},
        {OV_ADDED, {"plugin.dll", "New"}},
        {OV_DELETED, {"old.txt"}},
        {7, {"hosts", "cfg.ini", "Tool", "Orvane"}},  // an unknown kind is "changed"
    };
    for (const bool full : {false, true}) {
        for (const Row& row : rows) {
            listRoot(full);
            EXPECT_EQ(Sequence(*t_, full, row.kind), row.expected) << (full ? "full " : "change ") << row.kind;
        }
    }
}

TEST_F(NavigationTest, VoidFormsStartAtTheBeginningAndSetTheView) {
    listRoot(false);
    OVobjectInfo_s* first = t_->OVFindNextChange();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->name), "hosts");
    EXPECT_EQ(first->changeCode, OV_CODE_CHANGED);
    EXPECT_EQ(first->objectType, OV_OBJ_FILE);
    EXPECT_EQ(t_->m_viewMode, 1);
    // The record's identifier is the full one and opens the file's details.
    OVobjectchangeInfo_s* info = t_->OVGetFileInfo(first->oid);
    EXPECT_NE(info, nullptr);
    OVReleaseObjectChangeInfo(info);
    OVReleaseObjectInfo(first);

    listRoot(true);
    OVobjectInfo_s* full = t_->OVFVFindNextChange();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::string(full->name), "hosts");
    EXPECT_EQ(t_->m_viewMode, 2);
    OVReleaseObjectInfo(full);
}

TEST_F(NavigationTest, ContinuesFromAnyObject) {
    struct Row {
        bool full;
        std::vector<std::string> start;
        int kind;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        // A deleted object still in the tree is a start like any other.
        {false, {"C", "data", "old.txt"}, OV_CHANGED, {"hosts", "cfg.ini", "Tool", "Orvane"}},
        // From the last changed file of the last volume to the first key.
        {false, {"D", "games", "cfg.ini"}, OV_CHANGED, {"Tool", "Orvane"}},
        {true, {"D", "games", "cfg.ini"}, OV_CHANGED, {"Tool", "Orvane"}},
        // From a folder: below it first.
        {false, {"C", "windows"}, OV_CHANGED, {"hosts", "cfg.ini", "Tool", "Orvane"}},
        // From a volume or root: the whole of it.
        {false, {"D"}, OV_CHANGED, {"cfg.ini", "Tool", "Orvane"}},
        {false, {"REGISTRY: HKEY_USERS"}, OV_ADDED, {"New"}},
        {true, {"HKEY_LOCAL_MACHINE"}, OV_CHANGED, {"Tool", "Orvane"}},
        // D has no addition: it is passed over, also when the search starts there.
        {false, {"D"}, OV_ADDED, {"New"}},
        // An unchanged object of the full view.
        {true, {"C", "windows", "win.ini"}, OV_ADDED, {"New"}},
        {true, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Other"}, OV_CHANGED, {"Tool", "Orvane"}},
    };
    for (const Row& row : rows) {
        std::string where = row.full ? "full:" : "change:";
        for (const std::string& p : row.start) where += "\\" + p;
        const std::string start = oidOf(row.full, row.start);
        ASSERT_FALSE(start.empty()) << where;
        EXPECT_EQ(Sequence(*t_, row.full, row.kind, start), row.expected) << where;
    }
}

TEST_F(NavigationTest, NoWrapAroundAfterTheLastRoot) {
    listRoot(false);
    const std::string last = oidOf(false, {"REGISTRY: HKEY_LOCAL_MACHINE", "SOFTWARE", "Quenmark", "Orvane"});
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(t_->OVFindNextChange(last, OV_CHANGED), nullptr);
    const std::string lastAdded = oidOf(false, {"REGISTRY: HKEY_USERS", ".Default", "Software", "Acme", "New"});
    EXPECT_EQ(t_->OVFindNextChange(lastAdded, OV_ADDED), nullptr);
}

TEST_F(NavigationTest, StartsThatNameNothingGiveNull) {
    listRoot(true);
    const std::string root = std::to_string(t_->m_root.rootId);
    std::string tooDeep = root;
    for (int i = 0; i < 51; ++i) tooDeep += ".1";
    const std::string bad[] = {"x", root, root + ".1.999", root + ".1..1", root + ".99", root + ".01",
                               std::to_string(t_->m_root.rootId == 5 ? 6 : 5) + ".1", tooDeep};
    for (const bool full : {false, true}) {
        listRoot(full);
        for (const std::string& start : bad) {
            OVobjectInfo_s* r = full ? t_->OVFVFindNextChange(start, OV_CHANGED) : t_->OVFindNextChange(start, OV_CHANGED);
            EXPECT_EQ(r, nullptr) << start;
            OVReleaseObjectInfo(r);
        }
    }
}

TEST_F(NavigationTest, NewestPairHasOnlyItsOwnChange) {
    ASSERT_TRUE(t_->OVSetCompareChangeNum(1, 2));
    listRoot(false);
    EXPECT_EQ(Sequence(*t_, false, OV_ADDED), std::vector<std::string>{"new.log"});
    EXPECT_EQ(Sequence(*t_, false, OV_DELETED), std::vector<std::string>{});
}

}  // namespace
