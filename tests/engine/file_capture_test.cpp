// File-system capture: the first scan of a fixture drive into a new tree and
// the later scans that merge changes into it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// Two timestamps in seconds, used as modification and access times. kNew is 100,000,000 seconds
// later than kOld, so each test can tell which of the two times was recorded.
constexpr std::int64_t kOld = 1000000000;  // 2001-09-09
constexpr std::int64_t kNew = 1100000000;

// Searches a folder's child list by exact, case-sensitive name and returns nullptr when no cell
// matches. This is what lets tests tell "case.txt" from "CASE.txt".
OVNode_s* Child(OVFilePtr_s* list, const std::string& name) {
    for (OVFilePtr_s* cell = list; cell != nullptr; cell = cell->next) {
        if (cell->node->name == name) return cell->node;
    }
    return nullptr;
}

// Copies the node pointers in list order, the order against which tests check ordinals and
// appended items.
std::vector<OVNode_s*> Children(OVFilePtr_s* list) {
    std::vector<OVNode_s*> out;
    for (OVFilePtr_s* cell = list; cell != nullptr; cell = cell->next) out.push_back(cell->node);
    return out;
}

// Counts the states in a node's history list; a count of one means no change has been recorded
// since the node was added.
int HistoryLength(const OVNode_s* node) {
    int n = 0;
    for (const OVFileInfo_s* s = node->history; s != nullptr; s = s->next) ++n;
    return n;
}

// The history runs oldest first and scans append to it, so the newest state is the tail. Returns
// nullptr for an empty history.
const OVFileInfo_s* Newest(const OVNode_s* node) {
    const OVFileInfo_s* s = node->history;
    while (s != nullptr && s->next != nullptr) s = s->next;
    return s;
}

// Slot 0 holds drive C, as the first-scan test checks.
OVVolume_s* VolumeC(OVTree& t) { return t.m_root.volumes[0]; }

// What the snapshot procedure does around a later scan that is not capture's
// own: a new instance, and the marks of the previous scan cleared.
void ResetMarks(OVFilePtr_s* list) {
    for (OVFilePtr_s* cell = list; cell != nullptr; cell = cell->next) {
        cell->node->seen = 0;
        cell->node->added = 0;
        cell->node->filtered = 0;
        cell->node->changeBits <<= 1;
        ResetMarks(cell->node->children);
    }
}

void LaterScan(OVTree& t) {
    // The instance is raised before the update so that states appended by the scan carry the new
    // number. After the first later scan they read instance 1. Empty volume slots are skipped.
    ++t.m_root.currentInstance;
    for (OVVolume_s* v : t.m_root.volumes) {
        if (v != nullptr) ResetMarks(v->children);
    }
    t.OVUpdateAllVolumes();
}

std::string ErrorLog(const Machine& m) { return Machine::readFile(m.workDir() + "/errorLog.txt"); }

int CountOccurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search resumes one character past the last hit, so overlapping occurrences are counted
    // too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(FileCapture, FirstScanRecordsEveryItemWithItsListingProperties) {
    Machine m;
    m.writeFile("top.txt", 3, kOld);
    m.writeFile("docs/readme.txt", 10, kOld);
    m.writeFile("docs/sub/deep.bin", 5000, kNew);
    m.writeFile(".hidden", 1, kOld);
    const std::string readOnly = m.writeFile("ro.txt", 7, kOld);
    ::chmod(readOnly.c_str(), 0444);
    // Sets readme.txt's access time to kNew and its modification time to kOld, the order in which
    // its checks below read them.
    Machine::setTimes(m.drive('c') + "/docs/readme.txt", kNew, kOld);

    OVTree tree;
    // No store yet, and no snapshot manager to create the first snapshot.
    ASSERT_EQ(tree.m_errorCode, OVTree::kNoSnapManager) << tree.m_statusText;
    // First scan into an empty tree: every item becomes a node with a single added state at
    // instance 0.
    tree.OVCreateDriveTree();

    OVVolume_s* c = VolumeC(tree);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->driveLetter, 'C');
    EXPECT_EQ(c->ordinal, 1);
    EXPECT_EQ(c->unavailable, 0);
    EXPECT_EQ(c->root, &tree.m_root);

    // Top level: ordinals 1..n in list (listing) order, each linked to the volume.
    const std::vector<OVNode_s*> top = Children(c->children);
    // The four are top.txt, docs, .hidden and ro.txt; the items inside docs belong to its own
    // list.
    ASSERT_EQ(top.size(), 4u);
    for (std::size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i]->ordinal, static_cast<int>(i + 1));
        EXPECT_EQ(top[i]->parent, c);
        EXPECT_EQ(top[i]->parentKind, OV_PARENT_ROOT);
        EXPECT_EQ(top[i]->added, 1);
        ASSERT_EQ(HistoryLength(top[i]), 1);
        EXPECT_EQ(top[i]->history->changeType, OV_ADDED);
        EXPECT_EQ(top[i]->history->instance, 0);
        // A first state's version text is a single space.
        EXPECT_EQ(top[i]->history->version, " ");
    }

    OVNode_s* docs = Child(c->children, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->isDirectory, 1);
    EXPECT_EQ(docs->history->directory, 1);
    OVNode_s* readme = Child(docs->children, "readme.txt");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->parent, docs);
    EXPECT_EQ(readme->parentKind, OV_PARENT_NODE);
    EXPECT_EQ(readme->isDirectory, 0);
    EXPECT_EQ(readme->history->size, 10.0);
    EXPECT_EQ(readme->history->modified.GetTime(), kOld);
    EXPECT_EQ(readme->history->accessed.GetTime(), kNew);
    // A freshly written file is expected to carry the archive flag.
    EXPECT_EQ(readme->history->archive, 1);
    EXPECT_EQ(readme->history->readOnly, 0);
    EXPECT_EQ(readme->history->hidden, 0);

    OVNode_s* sub = Child(docs->children, "sub");
    ASSERT_NE(sub, nullptr);
    OVNode_s* deep = Child(sub->children, "deep.bin");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->history->size, 5000.0);
    EXPECT_EQ(deep->history->modified.GetTime(), kNew);
    // Ordinals restart at 1 in every folder: deep.bin is the first entry of sub.
    EXPECT_EQ(deep->ordinal, 1);

    EXPECT_EQ(Child(c->children, "ro.txt")->history->readOnly, 1);
    EXPECT_EQ(Child(c->children, ".hidden")->history->hidden, 1);

    char name[OV_STATUS_TEXT];
    // The full name is built from the drive letter down through every parent, joined with
    // backslashes.
    tree.OVMakeFullFileName(name, deep);
    EXPECT_STREQ(name, "C:\\docs\\sub\\deep.bin");
}

TEST(FileCapture, OnlyTheLow32BitsOfTheSizeAreRecorded) {
    Machine m;
    const std::string big = m.writeFile("big.img", 0, kOld);
    // The file is 2^32 + 10 bytes long and is recorded as 10, its low 32 bits.
    std::filesystem::resize_file(big, (std::uint64_t{1} << 32) + 10);  // sparse
    // The times are set again after the resize so that only the size differs.
    Machine::setTimes(big, kOld, kOld);

    OVTree tree;
    // A second entry in C's root keeps the drive available, since a root with at most one entry is
    // marked unavailable.
    m.writeFile("other.txt", 1, kOld);
    tree.OVCreateDriveTree();
    OVNode_s* node = Child(VolumeC(tree)->children, "big.img");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->history->size, 10.0);

    // A change above 4 GB only is no change.
    std::filesystem::resize_file(big, (std::uint64_t{2} << 32) + 10);
    Machine::setTimes(big, kOld, kOld);
    LaterScan(tree);
    EXPECT_EQ(HistoryLength(node), 1);
    EXPECT_EQ(node->changeBits & 1, 0);
}

// The later scan, on a folder small enough to be searched by walking its list
// and on one large enough to get a name index: both must merge alike.
class LaterScanMerge : public ::testing::TestWithParam<int> {};

TEST_P(LaterScanMerge, AddsChangesKeepsAndTellsCaseRenamesApart) {
    const int fillers = GetParam();
    Machine m;
    for (int i = 0; i < fillers; ++i) m.writeFile("box/filler" + std::to_string(i), 1, kOld);
    m.writeFile("box/same.txt", 4, kOld);
    m.writeFile("box/grow.txt", 4, kOld);
    m.writeFile("box/touched.txt", 4, kOld);
    m.writeFile("box/mode.txt", 4, kOld);
    m.writeFile("box/case.txt", 4, kOld);
    m.writeFile("box/gone.txt", 4, kOld);
    m.writeFile("other.txt", 1, kOld);

    OVTree tree;
    tree.OVCreateDriveTree();
    OVNode_s* box = Child(VolumeC(tree)->children, "box");
    ASSERT_NE(box, nullptr);
    const std::size_t before = Children(box->children).size();
    int highest = 0;
    // The highest ordinal before the changes; every new item must go above it.
    for (OVNode_s* n : Children(box->children)) highest = std::max(highest, n->ordinal);

    const std::string dir = m.drive('c') + "/box/";
    m.writeFile("box/grow.txt", 9, kOld);
    // Only the access time moves, which the scan does not count as a change.
    Machine::setTimes(dir + "touched.txt", kNew, kOld);  // access time only
    ::chmod((dir + "mode.txt").c_str(), 0444);
    Machine::setTimes(dir + "mode.txt", kOld, kOld);
    // A case-only rename: the old node stays unseen and "CASE.txt" arrives as a new item.
    std::filesystem::rename(dir + "case.txt", dir + "CASE.txt");
    std::filesystem::remove(dir + "gone.txt");
    m.writeFile("box/new.txt", 2, kNew);
    LaterScan(tree);

    struct Expect {
        const char* name;
        int states;
        bool changed;
        bool seen;
    };
    const Expect table[] = {
        {"same.txt", 1, false, true},     {"grow.txt", 2, true, true},
        {"touched.txt", 1, false, true},  {"mode.txt", 2, true, true},
        {"case.txt", 1, false, false},    {"gone.txt", 1, false, false},
        {"filler0", 1, false, true},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        OVNode_s* node = Child(box->children, e.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(HistoryLength(node), e.states);
        EXPECT_EQ((node->changeBits & 1) != 0, e.changed);
        EXPECT_EQ(node->seen != 0, e.seen);
        // No node in the table is marked added, the unseen ones included.
        EXPECT_EQ(node->added, 0);
        if (e.changed) {
            EXPECT_EQ(Newest(node)->changeType, OV_CHANGED);
            EXPECT_EQ(Newest(node)->instance, 1);
        }
    }
    EXPECT_EQ(Newest(Child(box->children, "grow.txt"))->size, 9.0);
    EXPECT_EQ(Newest(Child(box->children, "mode.txt"))->readOnly, 1);

    // New items are appended with fresh ordinals above every existing one.
    const std::vector<OVNode_s*> after = Children(box->children);
    // Two items are appended: CASE.txt and new.txt.
    ASSERT_EQ(after.size(), before + 2);
    std::set<int> newOrdinals;
    for (std::size_t i = before; i < after.size(); ++i) {
        EXPECT_TRUE(after[i]->name == "CASE.txt" || after[i]->name == "new.txt") << after[i]->name;
        EXPECT_EQ(after[i]->added, 1);
        EXPECT_EQ(after[i]->seen, 1);
        EXPECT_EQ(after[i]->history->changeType, OV_ADDED);
        EXPECT_EQ(after[i]->history->instance, 1);
        EXPECT_GT(after[i]->ordinal, highest);
        newOrdinals.insert(after[i]->ordinal);
    }
    // Together they take the two ordinals just above the highest, in either order.
    EXPECT_EQ(newOrdinals, (std::set<int>{highest + 1, highest + 2}));
}

INSTANTIATE_TEST_SUITE_P(FolderSizes, LaterScanMerge, ::testing::Values(1, 40));

TEST(FileCapture, OrdinalsAreNeverGivenTwiceAfterDeletionAndReaddition) {
    Machine m;
    m.writeFile("box/a", 1, kOld);
    m.writeFile("box/b", 1, kOld);
    m.writeFile("other.txt", 1, kOld);
    OVTree tree;
    tree.OVCreateDriveTree();
    OVNode_s* box = Child(VolumeC(tree)->children, "box");
    ASSERT_NE(box, nullptr);

    // "b" disappears; deletion marking (not capture's) leaves its node with a
    // deletion state. Then "c" appears and "b" comes back.
    std::filesystem::remove(m.drive('c') + "/box/b");
    LaterScan(tree);
    OVNode_s* b = Child(box->children, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->seen, 0);
    // b is marked deleted and an OV_DELETED state is appended, so the next scan meets a deleted
    // node whose file has come back.
    b->deleted = 1;
    tree.OVLinkFileInfo(b, tree.OVCreateFileInfo(b, OV_DELETED));

    m.writeFile("box/c", 1, kOld);
    m.writeFile("box/b", 1, kOld);
    LaterScan(tree);
    const std::vector<OVNode_s*> all = Children(box->children);
    ASSERT_EQ(all.size(), 3u);
    std::set<int> ordinals;
    for (OVNode_s* n : all) ordinals.insert(n->ordinal);
    // a keeps 1, b keeps 2 and c takes 3, so no ordinal is given twice.
    EXPECT_EQ(ordinals, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(Child(box->children, "c")->ordinal, 3);
    // The same node carries "b" on, its return recorded as a change.
    EXPECT_EQ(Child(box->children, "b"), b);
    EXPECT_EQ(b->seen, 1);
    EXPECT_EQ(Newest(b)->changeType, OV_CHANGED);

    // A stored tree may have gaps in its ordinals: a new item goes above the
    // highest, not after the count.
    Child(box->children, "c")->ordinal = 9;
    m.writeFile("box/d", 1, kOld);
    LaterScan(tree);
    EXPECT_EQ(Child(box->children, "d")->ordinal, 10);
}

TEST(FileCapture, DriveRootWithAtMostOneEntryIsUnavailable) {
    Machine m;
    m.writeFile("one.txt", 1, kOld);
    m.writeFile("two.txt", 1, kOld);
    m.addDrive('d', "drive_d");
    m.writeFile("only.txt", 1, kOld, 'd');
    m.addDrive('e', "drive_e");

    OVTree tree;
    tree.OVCreateDriveTree();
    OVVolume_s* c = tree.m_root.volumes[0];
    OVVolume_s* d = tree.m_root.volumes[1];
    OVVolume_s* e = tree.m_root.volumes[2];
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(e, nullptr);
    // C has two root entries, D one and E none. Ordinals follow drive order whatever the
    // availability.
    EXPECT_EQ(c->unavailable, 0);
    EXPECT_EQ(d->unavailable, 1);
    EXPECT_EQ(e->unavailable, 1);
    EXPECT_EQ((std::vector<int>{c->ordinal, d->ordinal, e->ordinal}), (std::vector<int>{1, 2, 3}));

    // Later: C loses a file and is left with one entry; its nodes are left
    // alone (not seen, but not rescanned either). D gains one and is scanned.
    std::filesystem::remove(m.drive('c') + "/two.txt");
    m.writeFile("second.txt", 1, kOld, 'd');
    LaterScan(tree);
    // Dropping to one entry makes C unavailable: its two nodes remain and neither is marked seen.
    EXPECT_EQ(c->unavailable, 1);
    EXPECT_EQ(Children(c->children).size(), 2u);
    EXPECT_EQ(Child(c->children, "one.txt")->seen, 0);
    EXPECT_EQ(d->unavailable, 0);
    ASSERT_NE(Child(d->children, "second.txt"), nullptr);
    // Once D has two entries it is scanned, and its existing node is marked seen.
    EXPECT_EQ(Child(d->children, "only.txt")->seen, 1);
    EXPECT_EQ(e->unavailable, 1);
}

TEST(FileCapture, FoldersBeyondTheAddressableDepthAreKeptButNotEntered) {
    Machine m;
    // C:\d is at depth 2; 55 nested folders reach depth 56.
    std::string relative;
    for (int i = 0; i < 55; ++i) relative += (i == 0 ? "" : "/") + std::string("d");
    m.writeFile(relative + "/leaf.txt", 1, kOld);
    m.writeFile("other.txt", 1, kOld);

    OVTree tree;
    tree.OVCreateDriveTree();
    // Walks the single-child chain from C:\d, counting depth from 2. It returns the depth of the
    // last node reached, which must be a folder with no children.
    auto deepest = [&]() {
        int depth = 2;
        OVNode_s* node = Child(VolumeC(tree)->children, "d");
        while (node != nullptr && node->children != nullptr) {
            EXPECT_EQ(Children(node->children).size(), 1u);
            node = node->children->node;
            ++depth;
        }
        EXPECT_NE(node, nullptr);
        EXPECT_EQ(node->isDirectory, 1);
        return depth;
    };
    // The folder at depth OV_MAX_DEPTH - 1 is recorded but not entered, so leaf.txt and anything
    // deeper never appear. The first scan logs this once.
    EXPECT_EQ(deepest(), OV_MAX_DEPTH - 1);
    EXPECT_EQ(CountOccurrences(ErrorLog(m), "Folder not scanned"), 1);

    // A later scan keeps the same cut and logs it again, bringing the count to 2.
    LaterScan(tree);
    EXPECT_EQ(deepest(), OV_MAX_DEPTH - 1);
    EXPECT_EQ(CountOccurrences(ErrorLog(m), "Folder not scanned"), 2);
}

TEST(FileCapture, LongNamesAreStoredCutAndFoundAgainByTheLaterScan) {
    Machine m;
    // 120 characters, expected to be stored as the first 79.
    const std::string ascii(120, 'a');
    // 78 bytes, then a two-byte character across the 79-byte limit.
    const std::string accented = std::string(78, 'b') + "\xC3\xA9" + "tail";
    // Two names that cut to the same stored name.
    const std::string twinA = std::string(90, 't') + "A";
    const std::string twinB = std::string(90, 't') + "B";
    for (const std::string& n : {ascii, accented, twinA, twinB}) m.writeFile("long/" + n, 3, kOld);
    m.writeFile("other.txt", 1, kOld);

    OVTree tree;
    tree.OVCreateDriveTree();
    OVNode_s* folder = Child(VolumeC(tree)->children, "long");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(Child(folder->children, std::string(79, 'a')), nullptr);
    ASSERT_NE(Child(folder->children, std::string(78, 'b')), nullptr);  // no half character
    // The twins cut to the same 79 't' characters yet stay two nodes, making four in all.
    ASSERT_EQ(Children(folder->children).size(), 4u);

    // Two later scans in a row must find all four by their cut names, with none added and none
    // given a new state.
    for (int scan = 0; scan < 2; ++scan) {
        LaterScan(tree);
        const std::vector<OVNode_s*> now = Children(folder->children);
        ASSERT_EQ(now.size(), 4u);
        for (OVNode_s* n : now) {
            SCOPED_TRACE(n->name);
            EXPECT_EQ(n->seen, 1);
            EXPECT_EQ(n->added, 0);
            EXPECT_EQ(HistoryLength(n), 1);
        }
    }
}

TEST(FileCapture, FilteredFoldersKeepTheirNodeWithoutChildren) {
    Machine m;
    m.writeFile("skip/inside.txt", 1, kOld);
    m.writeFile("keep/inside.txt", 1, kOld);
    std::filesystem::create_directories(m.workDir());
    // The filter names the folder with a lower-case drive letter and an upper-case name, and it
    // still matches C:\skip.
    std::ofstream(m.workDir() + "/ovFilter.ov") << "c:\\SKIP\n";

    OVTree tree;
    ASSERT_NE(tree.m_fileFilters, nullptr);
    tree.OVCreateDriveTree();
    OVVolume_s* c = VolumeC(tree);
    OVNode_s* skip = Child(c->children, "skip");
    ASSERT_NE(skip, nullptr);
    // A filtered folder keeps its node and its mark but is given no children.
    EXPECT_EQ(skip->filtered, 1);
    EXPECT_EQ(skip->children, nullptr);
    OVNode_s* keep = Child(c->children, "keep");
    EXPECT_EQ(keep->filtered, 0);
    EXPECT_NE(Child(keep->children, "inside.txt"), nullptr);

    LaterScan(tree);
    // A later scan still sees the folder and keeps it empty.
    EXPECT_EQ(skip->filtered, 1);
    EXPECT_EQ(skip->seen, 1);
    EXPECT_EQ(skip->children, nullptr);

    // Applying a new filter to the tree in memory drops what was below.
    std::ofstream(m.workDir() + "/ovFilter.ov") << "\\\\server\\share\n/posix/path\nC:\\keep\n";
    // OVCreateFilters reloads the list, then OVSetFilterFlag applies it to the nodes already in
    // memory, which marks keep filtered and drops its children.
    tree.OVCreateFilters();
    tree.OVSetFilterFlag();
    EXPECT_EQ(keep->filtered, 1);
    EXPECT_EQ(keep->children, nullptr);
}

TEST(FileCapture, LaterScanShowsWhereItIsInTheProgressText) {
    Machine m;
    m.writeFile("a/b/c/d/file.txt", 1, kOld);
    m.writeFile("other.txt", 1, kOld);
    OVTree tree;
    tree.OVCreateDriveTree();
    // The flag is cleared first so that a 1 after the scan shows the scan itself raised it.
    tree.m_statusFresh = 0;
    LaterScan(tree);
    EXPECT_EQ(tree.m_statusFresh.load(), 1);
    // The last folder entered is C:\a\b\c\d: cut after its third component.
    EXPECT_STREQ(tree.m_statusText, "   C:\\a\\b\\...");
}

TEST(FileCapture, PublicMergeStepsFollowTheDepthTables) {
    Machine m;
    m.writeFile("dir/f.txt", 5, kOld);
    m.writeFile("other.txt", 1, kOld);
    OVTree tree;
    tree.OVCreateDriveTree();
    OVVolume_s* c = VolumeC(tree);
    OVNode_s* dir = Child(c->children, "dir");

    // Depth is the number of path components: 0 for the empty path, 1 for a drive, 3 for
    // C:\dir\f.txt.
    EXPECT_EQ(OVTree::OVFindDepth(""), 0);
    EXPECT_EQ(OVTree::OVFindDepth("C:"), 1);
    EXPECT_EQ(OVTree::OVFindDepth("C:\\dir\\f.txt"), 3);

    // A listing entry merged through the public step, outside any scan.
    platform::FileFind entry;
    ASSERT_TRUE(entry.FindFile("C:\\dir\\f.txt"));
    entry.FindNextFile();
    // OVFindAndUpdate needs three things before it runs: the current volume, the parent folder in
    // the depth table one slot above the path's depth (index 2 for a depth-3 path), and a raised
    // instance.
    tree.m_curVolume = c;
    tree.m_fileAtDepth[2] = dir;
    ++tree.m_root.currentInstance;
    OVNode_s* found = tree.OVFindAndUpdate("C:\\dir\\f.txt", &entry);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, Child(dir->children, "f.txt"));
    // The entry matches the stored state, so no state is added, and the found node is entered in
    // the depth table at index 3.
    EXPECT_EQ(HistoryLength(found), 1);
    EXPECT_EQ(tree.m_fileAtDepth[3], found);

    // m_depth is set to the path's depth before the counts and the add that follow.
    tree.m_depth = 3;
    EXPECT_EQ(tree.OVTotalInst(), 1);
    EXPECT_EQ(tree.OVHighestInst(), 1);
    // The new node takes the folder's highest ordinal plus one, 1 + 1 = 2, and is appended at the
    // end of dir's list.
    OVNode_s* added = tree.OVAddFile("C:\\dir\\g.txt", &entry, 0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->ordinal, 2);
    EXPECT_EQ(added->name, "g.txt");
    EXPECT_EQ(Children(dir->children).back(), added);

    // Compare: unchanged gives 1 and appends nothing; changed appends.
    OVFileInfo_s* same = tree.OVCreateFileInfo(&entry);
    // An equal state returns 1 and is not linked, so the test deletes it itself.
    EXPECT_EQ(tree.OVCompareInfo(same, found->history), 1);
    delete same;
    OVFileInfo_s* other = tree.OVCreateFileInfo(&entry);
    // A size of 6 against the stored 5 makes OVCompareInfo return 0 and append the new state as
    // the newest, stamped with the current instance.
    other->size = 6;
    EXPECT_EQ(tree.OVCompareInfo(other, found->history), 0);
    EXPECT_EQ(Newest(found), other);
    EXPECT_EQ(other->instance, tree.m_root.currentInstance);
    // OVSetInfoFileFlag sets the state's change type.
    tree.OVSetInfoFileFlag(other, OV_CHANGED);
    EXPECT_EQ(other->changeType, OV_CHANGED);

    // Nothing is placed where the tables cannot reach.
    std::string tooDeep = "C:";
    // OV_MAX_DEPTH components after "C:" give a depth of OV_MAX_DEPTH + 1, past the tables, so
    // neither step places a node.
    for (int i = 0; i < OV_MAX_DEPTH; ++i) tooDeep += "\\x";
    EXPECT_EQ(tree.OVAddFile(tooDeep, &entry), nullptr);
    EXPECT_EQ(tree.OVFindAndUpdate(tooDeep, &entry), nullptr);
}

TEST(FileCapture, FrequentlyChangedFilesAreMarkedAndTrimmed) {
    Machine m;
    m.writeFile("busy.txt", 1, kOld);
    m.writeFile("other.txt", 1, kOld);
    OVTree tree;
    tree.OVCreateDriveTree();
    OVNode_s* busy = Child(VolumeC(tree)->children, "busy.txt");
    // Five changes in five scans, at instances 1 to 5, follow the added state at instance 0.
    for (int i = 1; i <= 5; ++i) {
        m.writeFile("busy.txt", 1 + i, kOld);
        LaterScan(tree);
    }
    // A state in each of the last five instances (the added state at 0
    // counts): frequently changed, the history cut to its four newest states.
    EXPECT_EQ(busy->freqChanged, 1);
    EXPECT_EQ(HistoryLength(busy), 4);
    // Of the six states at instances 0 to 5, the two oldest are dropped, leaving instance 2 first.
    EXPECT_EQ(busy->history->instance, 2);

    LaterScan(tree);  // unchanged: the mark stays until the next change
    EXPECT_EQ(busy->freqChanged, 1);
    m.writeFile("busy.txt", 99, kOld);
    LaterScan(tree);  // a change after a gap clears it
    EXPECT_EQ(busy->freqChanged, 0);
}
