// Retention: change records beyond the limit, file states older than the
// oldest kept instance, deleted items past the threshold, value histories.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/hand_forest.h"
#include "tests/engine/machine_fixture.h"

using hand_forest::HandForest;
using hand_forest::Instances;
using hand_forest::Length;
using testing_machine::Machine;

namespace {

class Retention : public ::testing::Test {
protected:
    // Change records 0..current, limit 4.
    void Instances0To(int current) {
        for (int i = 0; i <= current; ++i) t_.OVChangeRecordInsert();
        ASSERT_EQ(t_.m_root.currentInstance, current);
        t_.m_snapshotsToKeep = 4;
    }
    std::vector<int> Records() {
        std::vector<int> out;
        for (const ovChangeRecord_s* r = t_.m_root.changeRecords; r != nullptr; r = r->next) out.push_back(r->instance);
        return out;
    }

    Machine m_;
    OVTree t_;
    HandForest f_{t_};
};

// Limit 4 at instance 10: records 7..10 stay, states from instance 6 on stay,
// and an item's newest state stays whatever its age.
TEST_F(Retention, FileHistoriesAndChangeRecords) {
    Instances0To(10);
    OVVolume_s* c = f_.Volume('C', 1);
    OVNode_s* folder = f_.Node(c, "DIR", 1, {{0, OV_ADDED}, {3, OV_CHANGED}, {6, OV_CHANGED}, {9, OV_CHANGED}}, true);
    OVNode_s* old = f_.Node(folder, "OLD", 1, {{0, OV_ADDED}});
    OVNode_s* twoOld = f_.Node(folder, "TWO", 2, {{1, OV_ADDED}, {5, OV_CHANGED}});
    OVNode_s* recent = f_.Node(c, "NEW", 2, {{7, OV_ADDED}, {8, OV_CHANGED}});

    t_.OVPurgeFileTree();
    EXPECT_EQ(Records(), (std::vector<int>{7, 8, 9, 10}));
    EXPECT_EQ(Instances(folder->history), (std::vector<int>{6, 9}));
    EXPECT_EQ(Instances(old->history), (std::vector<int>{0}));     // never changed: kept for good
    EXPECT_EQ(Instances(twoOld->history), (std::vector<int>{5}));  // newest kept, older dropped
    EXPECT_EQ(Instances(recent->history), (std::vector<int>{7, 8}));
}

// Deleted items go once their deletion is older than the threshold, with
// their subtree, and the list they were in stays whole around them.
TEST_F(Retention, DeletedItemsGoPastTheThreshold) {
    struct Case {
        int current;
        bool gone;
    };
    // Deleted at 5, limit 4: gone in the first snapshot where 5 < current - 4.
    for (const Case c : {Case{9, false}, Case{10, true}}) {
        SCOPED_TRACE(c.current);
        Machine m;
        OVTree t;
        HandForest f(t);
        for (int i = 0; i <= c.current; ++i) t.OVChangeRecordInsert();
        t.m_snapshotsToKeep = 4;
        OVVolume_s* vol = f.Volume('C', 1);
        f.Node(vol, "A", 1, {{0, OV_ADDED}});
        OVNode_s* gone = f.Node(vol, "GONE", 2, {{0, OV_ADDED}, {5, OV_DELETED}}, true);
        gone->deleted = 1;
        f.Node(gone, "INSIDE", 1, {{0, OV_ADDED}, {5, OV_DELETED}})->deleted = 1;
        f.Node(vol, "B", 3, {{0, OV_ADDED}});
        t.m_fileAtDepth[2] = gone;

        t.OVPurgeFileTree();
        ASSERT_EQ(Length(vol->children), c.gone ? 2 : 3);
        EXPECT_EQ(vol->children->node->name, "A");
        EXPECT_EQ(vol->children->next->node->name, c.gone ? "B" : "GONE");
        EXPECT_EQ(t.m_fileAtDepth[2], nullptr);  // no dangling running path
    }
}

TEST_F(Retention, NothingHappensWithinTheLimit) {
    Instances0To(4);
    OVVolume_s* c = f_.Volume('C', 1);
    OVNode_s* n = f_.Node(c, "F", 1, {{0, OV_ADDED}, {1, OV_CHANGED}, {4, OV_CHANGED}});
    OVNode_s* d = f_.Node(c, "D", 2, {{0, OV_ADDED}, {1, OV_DELETED}});
    d->deleted = 1;
    t_.OVPurgeFileTree();
    EXPECT_EQ(Records().size(), 5u);
    EXPECT_EQ(Instances(n->history), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(Length(c->children), 2);
}

// A limit of 0 keeps the newest snapshot rather than dropping every record.
TEST_F(Retention, ZeroLimitKeepsTheNewestRecord) {
    Instances0To(3);
    t_.m_snapshotsToKeep = 0;
    t_.OVPurgeFileTree();
    EXPECT_EQ(Records(), (std::vector<int>{3}));
}

// Keys: deleted keys past the threshold go with their values and subkeys;
// values whose newest state is an old deletion go; value histories keep two.
TEST_F(Retention, RegistryKeysAndValues) {
    Instances0To(10);
    OVRegRoot_s* root = f_.Root(OV_HKEY_LOCAL_MACHINE, 1);
    OVRegKey_s* live = f_.Key(root, "LIVE", 1);
    OVValuePtr_s* longHistory = f_.Value(live, "a", {{0, OV_ADDED}, {2, OV_CHANGED}, {4, OV_CHANGED}, {8, OV_CHANGED}});
    OVValuePtr_s* twoOld = f_.Value(live, "b", {{0, OV_ADDED}, {1, OV_CHANGED}});
    f_.Value(live, "c", {{0, OV_ADDED}, {3, OV_DELETED}});
    OVValuePtr_s* recentDelete = f_.Value(live, "d", {{0, OV_ADDED}, {6, OV_DELETED}});
    OVValuePtr_s* threeOld = f_.Value(live, "e", {{0, OV_ADDED}, {1, OV_CHANGED}, {2, OV_CHANGED}});

    OVRegKey_s* oldGone = f_.Key(root, "OLDGONE", 2);
    oldGone->deleted = 1;
    oldGone->deletedAt = 5;
    f_.Value(oldGone, "x", {{0, OV_ADDED}});
    f_.Key(oldGone, "SUB", 1);
    OVRegKey_s* newGone = f_.Key(root, "NEWGONE", 3);
    newGone->deleted = 1;
    newGone->deletedAt = 6;
    OVValuePtr_s* kept = f_.Value(newGone, "y", {{0, OV_ADDED}, {1, OV_CHANGED}, {2, OV_CHANGED}});
    OVRegKey_s* below = f_.Key(newGone, "BELOW", 1);
    below->deleted = 1;
    below->deletedAt = 2;

    t_.OVPurgeRegInfo(OV_HKEY_LOCAL_MACHINE);
    EXPECT_EQ(Instances(longHistory->history), (std::vector<int>{4, 8}));
    EXPECT_EQ(Instances(twoOld->history), (std::vector<int>{0, 1}));
    EXPECT_EQ(Instances(threeOld->history), (std::vector<int>{1, 2}));
    std::vector<OVValuePtr_s*> values;
    for (OVValuePtr_s* v = live->values; v != nullptr; v = v->next) values.push_back(v);
    EXPECT_EQ(values, (std::vector<OVValuePtr_s*>{longHistory, twoOld, recentDelete, threeOld}));

    ASSERT_NE(root->children, nullptr);
    EXPECT_EQ(root->children->key, live);
    ASSERT_NE(root->children->next, nullptr);
    EXPECT_EQ(root->children->next->key, newGone);
    EXPECT_EQ(root->children->next->next, nullptr);
    // A deleted key that stays keeps its values; its old deleted subkey goes.
    EXPECT_EQ(Instances(kept->history), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(newGone->children, nullptr);
}

}  // namespace
