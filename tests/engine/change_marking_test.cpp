// Change marking: the compare pair, change types of files and keys for a
// pair, report marks with their propagation and counts, the snapshot-phase
// reset, deletion marking and counts, and the frequently-changed rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/hand_forest.h"
#include "tests/engine/machine_fixture.h"

using hand_forest::HandForest;
using hand_forest::Instances;
using hand_forest::State;
using testing_machine::Machine;

namespace {

class Marking : public ::testing::Test {
protected:
    // Sets the newest instance the marking code compares against.
    void SetCurrent(int current) { t_.m_root.currentInstance = current; }
    // Writes the pair fields directly, skipping the checks in `OVSetCompareChangeNum`, so tests
    // can set any pair.
    void Pair(int from, int to) {
        t_.m_compareFrom = from;
        t_.m_compareTo = to;
    }

    Machine m_;
    OVTree t_;
    HandForest f_{t_};
};

TEST_F(Marking, ComparePairIsCheckedAndClamped) {
    // The pair starts as (1, 2) with current 5. (0, 99) is accepted with the upper end clamped to
    // 5; (5, 6), (3, 3), (-1, 2) and the reversed (2, 1) are refused and leave the previous pair;
    // (4, 5) is accepted.
    SetCurrent(5);
    Pair(1, 2);
    struct Case {
        int from, to;
        bool accepted;
        int wantFrom, wantTo;
    };
    const Case cases[] = {
        {0, 99, true, 0, 5},  {5, 6, false, 0, 5}, {3, 3, false, 0, 5},
        {-1, 2, false, 0, 5}, {4, 5, true, 4, 5},  {2, 1, false, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "," + std::to_string(c.to));
        EXPECT_EQ(t_.OVSetCompareChangeNum(c.from, c.to), c.accepted);
        EXPECT_EQ(t_.m_compareFrom, c.wantFrom);
        EXPECT_EQ(t_.m_compareTo, c.wantTo);
    }
}

// For each history shape and pair: the report type of a file, and of a key
// whose one value has the same history. Files look at (from, to]; keys only at
// the lower bound, and a value state of any kind makes the key "changed".
TEST_F(Marking, ChangeTypesForFilesAndKeys) {
    struct Case {
        const char* shape;
        // A list of (instance, change type) states, oldest first.
        std::vector<State> history;
        int from, to;
        int fileType, keyType;
    };
    // For example, with the pair (1, 3] only the addition at 2 is inside, so the file is added;
    // with (1, 4] the change at 4 is the newest inside, so it is changed; with (4, 6] nothing is,
    // so it gives 0.
    const std::vector<State> addedThenChanged = {{2, OV_ADDED}, {4, OV_CHANGED}};
    const std::vector<State> changedThenDeleted = {{0, OV_ADDED}, {3, OV_CHANGED}, {5, OV_DELETED}};
    // Deleted at 2 and back at 4: the pair (1, 3] ends on the deletion and gives deleted, while
    // (1, 4] gives changed.
    const std::vector<State> deletedThenBack = {{0, OV_ADDED}, {2, OV_DELETED}, {4, OV_CHANGED}};
    const Case cases[] = {
        {"added 2, changed 4", addedThenChanged, 1, 3, OV_ADDED, OV_CHANGED},
        {"added 2, changed 4", addedThenChanged, 1, 4, OV_CHANGED, OV_CHANGED},
        {"added 2, changed 4", addedThenChanged, 4, 6, 0, 0},
        {"added 2, changed 4", addedThenChanged, 0, 1, 0, OV_CHANGED},
        {"changed 3, deleted 5", changedThenDeleted, 2, 5, OV_DELETED, OV_CHANGED},
        {"changed 3, deleted 5", changedThenDeleted, 2, 4, OV_CHANGED, OV_CHANGED},
        {"changed 3, deleted 5", changedThenDeleted, 5, 6, 0, 0},
        {"deleted 2, back 4", deletedThenBack, 1, 4, OV_CHANGED, OV_CHANGED},
        {"deleted 2, back 4", deletedThenBack, 1, 3, OV_DELETED, OV_CHANGED},
        {"only the first state", {{0, OV_ADDED}}, 0, 3, 0, 0},
    };
    SetCurrent(10);
    // One root serves every case; each case hangs a new key `K` with one value on it.
    OVRegRoot_s* root = f_.Root(OV_HKEY_LOCAL_MACHINE, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " pair " + std::to_string(c.from) + "," + std::to_string(c.to));
        OVFileInfo_s* history = nullptr;
        OVFileInfo_s** tail = &history;
        for (const State& s : c.history) {
            *tail = hand_forest::History({s});
            tail = &(*tail)->next;
        }
        OVRegKey_s* key = f_.Key(root, "K", 1);
        // The value's states copy the file's instances and types, so both sides see the same
        // history; e.g. for the pair (0, 1] the key is still changed because states at 2 and 4 lie
        // above the lower bound.
        OVValuePtr_s* value = f_.Value(key, "v", {});
        OVRegValueInfo_s** vtail = &value->history;
        for (const State& s : c.history) {
            auto* v = new OVRegValueInfo_s;
            v->instance = s.first;
            v->changeType = s.second;
            *vtail = v;
            vtail = &v->next;
        }
        Pair(c.from, c.to);
        EXPECT_EQ(t_.OVFindChangeType(history), c.fileType);
        EXPECT_EQ(t_.OVFindChangeType(key), c.keyType);
        // The file chain is built outside the forest, so the test frees it itself.
        while (history != nullptr) {
            OVFileInfo_s* next = history->next;
            delete history;
            history = next;
        }
    }
}

// The key's own deletion and creation come first, and see past the upper end.
TEST_F(Marking, KeyDeletionAndCreationSeePastTheUpperEnd) {
    SetCurrent(10);
    OVRegRoot_s* root = f_.Root(OV_HKEY_LOCAL_MACHINE, 1);
    // DEL is deleted at 7. The pairs (2, 4] and (6, 7] both give deleted, since 7 is above each
    // lower end, but (7, 8] gives 0.
    OVRegKey_s* deleted = f_.Key(root, "DEL", 1, 0);
    deleted->deleted = 1;
    deleted->deletedAt = 7;
    // NEW, with its fourth argument 3, gives added for (1, 2] as well as (2, 4], and 0 for (3, 5].
    OVRegKey_s* created = f_.Key(root, "NEW", 2, 3);
    f_.Value(created, "v", {{3, OV_ADDED}});
    OVRegKey_s* plain = f_.Key(root, "PLAIN", 3, 0);
    struct Case {
        OVRegKey_s* key;
        int from, to, want;
    };
    const Case cases[] = {
        {deleted, 2, 4, OV_DELETED}, {deleted, 6, 7, OV_DELETED}, {deleted, 7, 8, 0},
        {created, 2, 4, OV_ADDED},   {created, 1, 2, OV_ADDED},   {created, 3, 5, 0},
        {plain, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key->name) + " " + std::to_string(c.from) + "," + std::to_string(c.to));
        Pair(c.from, c.to);
        EXPECT_EQ(t_.OVFindChangeType(c.key), c.want);
    }
}

// C:\DIR\A changed, C:\DIR\BUSY frequently changed, C:\QUIET\BUSY2 frequently
// changed (nothing else below QUIET), C:\NEWDIR\SUB\N added, C:\GONE deleted,
// C:\SAME unchanged, all for the pair (4, 5).
TEST_F(Marking, FileReportMarksPropagationAndCounts) {
    SetCurrent(5);
    OVVolume_s* c = f_.Volume('C', 1);
    OVNode_s* dir = f_.Node(c, "DIR", 1, {{0, OV_ADDED}}, true);
    OVNode_s* a = f_.Node(dir, "A", 1, {{0, OV_ADDED}, {5, OV_CHANGED}});
    // States at each of 2 to 5 and flagged as frequently changed.
    OVNode_s* busy = f_.Node(dir, "BUSY", 2, {{2, OV_CHANGED}, {3, OV_CHANGED}, {4, OV_CHANGED}, {5, OV_CHANGED}});
    busy->freqChanged = 1;
    OVNode_s* quiet = f_.Node(c, "QUIET", 2, {{0, OV_ADDED}}, true);
    OVNode_s* busy2 = f_.Node(quiet, "BUSY2", 1, {{2, OV_CHANGED}, {5, OV_CHANGED}});
    busy2->freqChanged = 1;
    // `NEWDIR`, `SUB` and `N` are all added at 5, inside the pair (4, 5].
    OVNode_s* newDir = f_.Node(c, "NEWDIR", 3, {{5, OV_ADDED}}, true);
    OVNode_s* sub = f_.Node(newDir, "SUB", 1, {{5, OV_ADDED}}, true);
    OVNode_s* n = f_.Node(sub, "N", 1, {{5, OV_ADDED}});
    OVNode_s* gone = f_.Node(c, "GONE", 4, {{0, OV_ADDED}, {5, OV_DELETED}});
    OVNode_s* same = f_.Node(c, "SAME", 5, {{0, OV_ADDED}});
    c->total = 77;  // a snapshot count the report counts leave alone
    // A count that report marking must leave alone, like `c->total`.
    dir->totalBelow = 33;

    ASSERT_TRUE(t_.OVSetCompareChangeNum(4, 5));
    EXPECT_TRUE(t_.OVSetRptFlags());
    // The return values 1 and 1 are what these two calls give for this forest.
    EXPECT_EQ(t_.OVPropagateRptFlags(), 1);
    EXPECT_EQ(t_.OVGetFileRptChangeCount(), 1);

    struct Want {
        OVNode_s* node;
        int type, changedBelow, addedBelow, deletedBelow;
    };
    const Want wants[] = {
        {dir, 0, 1, 0, 0},  {a, 1, 1, 0, 0},      {busy, 1, 0, 0, 0}, {quiet, 0, 0, 0, 0}, {busy2, 1, 0, 0, 0},
        {newDir, 2, 0, 1, 0}, {sub, 2, 0, 1, 0}, {n, 2, 0, 1, 0},    {gone, 3, 0, 0, 1}, {same, 0, 0, 0, 0},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.node->name);
        EXPECT_EQ(w.node->reportChangeType, w.type);
        // Only bit 0 of `changedBelow` is compared.
        EXPECT_EQ(w.node->changedBelow & 1, w.changedBelow);
        EXPECT_EQ(w.node->addedBelow, w.addedBelow);
        EXPECT_EQ(w.node->deletedBelow, w.deletedBelow);
    }
    // Frequently changed files count as changed though they mark no folder.
    EXPECT_EQ(c->changed, 3);
    EXPECT_EQ(c->added, 3);
    EXPECT_EQ(c->deleted, 1);
    EXPECT_EQ(c->total, 77);
    EXPECT_EQ(dir->changedBelowCount, 2);
    EXPECT_EQ(dir->totalBelow, 33);
    EXPECT_EQ(quiet->changedBelowCount, 1);
    EXPECT_EQ(newDir->addedBelowCount, 2);
    EXPECT_EQ(t_.OVGetNextLevelChange(c->children), 3);  // DIR, NEWDIR, GONE
}

// HKLM: P\K1 whose changed values are all frequently changed, P\K2 changed,
// Q\K3 frequently changed only, R added, S deleted; pair (4, 5).
TEST_F(Marking, KeyReportMarksPropagationAndCounts) {
    SetCurrent(5);
    OVRegRoot_s* root = f_.Root(OV_HKEY_LOCAL_MACHINE, 1);
    OVRegKey_s* p = f_.Key(root, "P", 1);
    OVRegKey_s* k1 = f_.Key(p, "K1", 1);
    // Flags the second state of `busy`, the one at instance 5.
    f_.Value(k1, "busy", {{4, OV_CHANGED}, {5, OV_CHANGED}})->history->next->freqChanged = 1;
    f_.Value(k1, "still", {{0, OV_ADDED}});
    OVRegKey_s* k2 = f_.Key(p, "K2", 2);
    f_.Value(k2, "v", {{0, OV_ADDED}, {5, OV_CHANGED}});
    OVRegKey_s* q = f_.Key(root, "Q", 2);
    OVRegKey_s* k3 = f_.Key(q, "K3", 1);
    f_.Value(k3, "busy", {{5, OV_CHANGED}})->history->freqChanged = 1;
    // R takes 5 as its fourth argument and is expected added; S is deleted at 5.
    OVRegKey_s* r = f_.Key(root, "R", 3, 5);
    OVRegKey_s* s = f_.Key(root, "S", 4);
    s->deleted = 1;
    s->deletedAt = 5;

    // Refused before any pair is set, for a root the forest has not built.
    EXPECT_FALSE(t_.OVSetRegRptFlags(OV_HKEY_USERS));  // not loaded
    ASSERT_TRUE(t_.OVSetCompareChangeNum(4, 5));
    EXPECT_TRUE(t_.OVSetRegRptFlags(OV_HKEY_LOCAL_MACHINE));
    t_.OVPropagateRegRptFlags(OV_HKEY_LOCAL_MACHINE);
    t_.OVGetRegRptChangeCount(OV_HKEY_LOCAL_MACHINE);

    struct Want {
        OVRegKey_s* key;
        int type, freq, changedBelow, addedBelow, deletedBelow;
    };
    const Want wants[] = {
        {p, 0, 0, 1, 0, 0}, {k1, 1, 1, 0, 0, 0}, {k2, 1, 0, 1, 0, 0}, {q, 0, 0, 0, 0, 0},
        {k3, 1, 1, 0, 0, 0}, {r, 2, 0, 0, 1, 0}, {s, 3, 0, 0, 0, 1},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.key->name);
        EXPECT_EQ(w.key->reportChangeType, w.type);
        EXPECT_EQ(w.key->freqChanged, w.freq);
        EXPECT_EQ(w.key->changedBelow & 1, w.changedBelow);
        EXPECT_EQ(w.key->addedBelow, w.addedBelow);
        EXPECT_EQ(w.key->deletedBelow, w.deletedBelow);
    }
    // Frequently changed keys are not counted.
    EXPECT_EQ(root->changed, 1);
    EXPECT_EQ(root->added, 1);
    EXPECT_EQ(root->deleted, 1);
    EXPECT_EQ(p->changedBelowCount, 1);
    EXPECT_EQ(q->changedBelowCount, 0);
}

TEST_F(Marking, FrequentlyChangedRule) {
    OVVolume_s* c = f_.Volume('C', 1);
    OVRegRoot_s* users = f_.Root(OV_HKEY_USERS, 1);
    struct Case {
        std::vector<State> history;
        int current;
        bool frequent;
    };
    // A state in each of the five newest instances (6 to 10 with current 10) makes the history
    // frequent, and an older state in front does not matter. A gap, a missing newest state, or
    // fewer than five instances so far (current 3) does not.
    const Case cases[] = {
        {{{6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}, 10, true},
        {{{0, 2}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}, 10, true},
        {{{6, 1}, {7, 1}, {9, 1}, {10, 1}}, 10, false},  // 8 missing
        {{{6, 1}, {7, 1}, {8, 1}, {9, 1}}, 10, false},   // not in the newest
        {{{0, 2}, {1, 1}, {2, 1}, {3, 1}}, 3, false},    // too early to tell
        {{}, 10, false},
    };
    for (const Case& k : cases) {
        t_.m_root.currentInstance = k.current;
        // Each case uses a fresh file node and value with empty histories, filled with the same
        // instances by the loop below.
        OVNode_s* node = f_.Node(c, "F", 1, {});
        OVRegKey_s* key = f_.Key(users, "K", 1);
        OVValuePtr_s* value = f_.Value(key, "v", {});
        OVFileInfo_s** tail = &node->history;
        OVRegValueInfo_s** vtail = &value->history;
        for (const State& s : k.history) {
            *tail = hand_forest::History({s});
            tail = &(*tail)->next;
            // Value states carry only their instance here; the rule looks at instances alone.
            auto* v = new OVRegValueInfo_s;
            v->instance = s.first;
            *vtail = v;
            vtail = &v->next;
        }
        EXPECT_EQ(t_.OVFreqChangedFile(node), k.frequent);
        EXPECT_EQ(t_.OVFreqChangedValue(value), k.frequent);
    }

    // Marking trims to the four newest states.
    t_.m_root.currentInstance = 10;
    // Five states from 6 to 10: marking keeps the four newest, 7 to 10, and flags the node.
    OVNode_s* node = f_.Node(c, "F", 1, {{6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}});
    t_.OVSetFreqChangeFlag(node);
    EXPECT_EQ(node->freqChanged, 1);
    EXPECT_EQ(Instances(node->history), (std::vector<int>{7, 8, 9, 10}));
    OVRegKey_s* key = f_.Key(users, "K", 1);
    // Six states from 5 to 10 also trim to 7 to 10; the flag is set on the value's newest state.
    OVValuePtr_s* value = f_.Value(key, "v", {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}});
    t_.OVSetFreqChangeFlag(value);
    EXPECT_EQ(Instances(value->history), (std::vector<int>{7, 8, 9, 10}));
    EXPECT_EQ(t_.OVGetLastInfo(value)->freqChanged, 1);
}

// Snapshot phase on keys: the reset keeps deletion and frequency marks; a key
// not seen is marked deleted once; a seen key gets deletion states for its
// values that were not seen (never a second one), which marks it changed.
TEST_F(Marking, KeyResetDeletionMarkingAndCounts) {
    SetCurrent(3);
    OVRegRoot_s* root = f_.Root(OV_HKEY_LOCAL_MACHINE, 1);
    OVRegKey_s* kept = f_.Key(root, "KEPT", 1);
    OVValuePtr_s* seenValue = f_.Value(kept, "seen", {{0, OV_ADDED}});
    OVValuePtr_s* goneValue = f_.Value(kept, "gone", {{0, OV_ADDED}});
    OVValuePtr_s* alreadyGone = f_.Value(kept, "old", {{0, OV_ADDED}, {1, OV_DELETED}});
    OVRegKey_s* lost = f_.Key(root, "LOST", 2);
    OVRegKey_s* lostChild = f_.Key(lost, "CHILD", 1);
    OVRegKey_s* unreadable = f_.Key(root, "LOCKED", 3);
    OVRegKey_s* locked = f_.Key(unreadable, "INNER", 1);
    lostChild->deleted = 1;
    lostChild->deletedAt = 1;
    kept->freqChanged = 1;
    kept->changeBits = 1;
    kept->added = 1;
    kept->addedBelow = 1;
    t_.OVGetLastInfo(seenValue)->seen = 1;

    // The reset turns `changeBits` 1 into 2, clears `added`, `addedBelow` and the value's `seen`,
    // and keeps `freqChanged` and CHILD's deletion.
    t_.OVInitRegFlags(OV_HKEY_LOCAL_MACHINE);
    EXPECT_EQ(kept->changeBits, 2);
    EXPECT_EQ(kept->added, 0);
    EXPECT_EQ(kept->addedBelow, 0);
    EXPECT_EQ(kept->freqChanged, 1);
    EXPECT_EQ(t_.OVGetLastInfo(seenValue)->seen, 0);
    EXPECT_EQ(lostChild->deleted, 1);

    // The scan: KEPT found with one value, LOCKED found but unreadable.
    kept->seen = 1;
    t_.OVGetLastInfo(seenValue)->seen = 1;
    unreadable->seen = 1;
    // Marks LOCKED's children as visited, so INNER escapes the deletion marking below.
    t_.OVUpdateVisitFlag(unreadable->children);
    t_.OVSetDeleteRFlag(OV_HKEY_LOCAL_MACHINE);

    EXPECT_EQ(kept->changeBits & 1, 1);
    EXPECT_EQ(Instances(seenValue->history), (std::vector<int>{0}));
    // `gone` gets a deletion state at instance 3, named after the value, with type 0 and one zero
    // byte of data.
    ASSERT_EQ(Instances(goneValue->history), (std::vector<int>{0, 3}));
    const OVRegValueInfo_s* gone = t_.OVGetLastInfo(goneValue);
    EXPECT_EQ(gone->changeType, OV_DELETED);
    EXPECT_STREQ(gone->name, "gone");
    EXPECT_EQ(gone->valueType, 0);
    ASSERT_EQ(gone->dataLength, 1);
    EXPECT_EQ(gone->data[0], 0);
    // `old`, already deleted at 1, gets no second deletion state.
    EXPECT_EQ(Instances(alreadyGone->history), (std::vector<int>{0, 1}));
    EXPECT_EQ(lost->deleted, 1);
    EXPECT_EQ(lost->deletedAt, 3);
    EXPECT_EQ(lostChild->deletedAt, 1);  // marked once, at its own instance
    EXPECT_EQ(locked->deleted, 0);

    t_.OVGetRCount(OV_HKEY_LOCAL_MACHINE);
    // 5 keys in all: KEPT, LOST, CHILD, LOCKED and INNER. KEPT is the changed one, and LOST and
    // CHILD the deleted ones.
    EXPECT_EQ(root->total, 5);
    EXPECT_EQ(root->changed, 1);
    EXPECT_EQ(root->deleted, 2);
    const OVRootCount_s& summary = t_.m_root.regRootCounts[OV_HKEY_LOCAL_MACHINE - 1];
    EXPECT_EQ(summary.total, 5);
    // The summary counts 3 direct keys of the root (KEPT, LOST, LOCKED), with `topChanged` 0.
    EXPECT_EQ(summary.topTotal, 3);
    EXPECT_EQ(summary.topChanged, 0);
    EXPECT_EQ(lost->deletedBelowCount, 1);

    // Clears the deletion marks on both LOST and CHILD.
    t_.OVInitRegDeleteFlags(OV_HKEY_LOCAL_MACHINE);
    EXPECT_EQ(lost->deleted, 0);
    EXPECT_EQ(lostChild->deleted, 0);
}

// Through real scans: a file that disappears, comes back and disappears again
// gets two deletion states; a volume that cannot be read keeps its nodes.
class MarkingScan : public ::testing::Test {
protected:
    // Linear search of drive C's direct children by name; null when none matches.
    OVNode_s* Child(const char* name) {
        for (OVFilePtr_s* cell = C()->children; cell != nullptr; cell = cell->next) {
            if (cell->node->name == name) return cell->node;
        }
        return nullptr;
    }
    // The first volume in the tree, which these tests treat as C.
    OVVolume_s* C() { return t_->m_root.volumes[0]; }
    // One snapshot's file part: open the instance, reset, scan, mark, count.
    void Snapshot() {
        // Each later snapshot runs these five steps in this order; the first snapshot of a test
        // uses `OVChangeRecordInsert` and `OVCreateDriveTree` instead.
        t_->OVChangeRecordInsert();
        t_->OVInitFlags();
        t_->OVUpdateAllVolumes();
        t_->OVSetDeleteFlag();
        t_->OVGetCount();
    }

    Machine m_;
    std::unique_ptr<OVTree> t_;
};

TEST_F(MarkingScan, FileThatComesBackCanBeDeletedAgain) {
    // The two other files keep C's root with more than one entry once `flaky.txt` is gone, so the
    // drive is still taken as present.
    m_.writeFile("keep.txt", 1, 1000000000);
    m_.writeFile("also.txt", 1, 1000000000);
    const std::string flaky = m_.writeFile("flaky.txt", 1, 1000000000);
    t_ = std::make_unique<OVTree>();
    t_->OVChangeRecordInsert();
    t_->OVCreateDriveTree();
    ASSERT_NE(C(), nullptr);
    OVNode_s* node = Child("flaky.txt");
    ASSERT_NE(node, nullptr);

    std::filesystem::remove(flaky);
    Snapshot();  // 1: gone
    EXPECT_EQ(node->deleted, 1);
    EXPECT_EQ(C()->deleted, 1);
    m_.writeFile("flaky.txt", 5, 1100000000);
    Snapshot();  // 2: back
    EXPECT_EQ(node->deleted, 0);
    EXPECT_EQ(C()->deleted, 0);
    std::filesystem::remove(flaky);
    Snapshot();  // 3: gone again
    EXPECT_EQ(node->deleted, 1);
    std::vector<int> types;
    for (const OVFileInfo_s* s = node->history; s != nullptr; s = s->next) types.push_back(s->changeType);
    EXPECT_EQ(Instances(node->history), (std::vector<int>{0, 1, 2, 3}));
    // Instance 2 records the file's return as a change, not an addition.
    EXPECT_EQ(types, (std::vector<int>{OV_ADDED, OV_DELETED, OV_CHANGED, OV_DELETED}));
    Snapshot();  // 4: still gone, no further state
    EXPECT_EQ(Instances(node->history).size(), 4u);

    // The pair (1, 3] ends on the deletion at 3, so the report type is deleted despite the return
    // at 2.
    ASSERT_TRUE(t_->OVSetCompareChangeNum(1, 3));
    t_->OVSetRptFlags();
    EXPECT_EQ(node->reportChangeType, OV_DELETED);
}

TEST_F(MarkingScan, UnreadableVolumeKeepsItsNodes) {
    m_.writeFile("a.txt", 1);
    const std::string b = m_.writeFile("b.txt", 1);
    t_ = std::make_unique<OVTree>();
    t_->OVChangeRecordInsert();
    t_->OVCreateDriveTree();
    ASSERT_NE(C(), nullptr);
    // A count set by hand, to show that a snapshot which cannot read the drive leaves it alone.
    C()->total = 42;
    // The drive shows nothing: unmounted, not emptied.
    std::filesystem::remove(m_.drive('c') + "/a.txt");
    // With both files gone C's root shows nothing, so the scan marks the volume unavailable
    // instead of deleting its nodes.
    std::filesystem::remove(b);
    Snapshot();
    EXPECT_EQ(C()->unavailable, 1);
    EXPECT_EQ(Child("a.txt")->deleted, 0);
    EXPECT_EQ(Child("b.txt")->deleted, 0);
    EXPECT_EQ(C()->total, 42);  // counts of the last snapshot that read it
}

}  // namespace
