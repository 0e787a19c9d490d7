// The per-level scan state both scans share: the list tail and highest ordinal
// a level caches, its name index, and the appends through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "engine/scan_level.h"

namespace {

// A folder holding children with the given names; ordinals are 10, 20, 30...
struct Folder {
    OVNode_s folder;
    std::vector<OVNode_s*> nodes;

    // Builds the child list in order through a tail pointer; the ordinals are 10*(i+1), so three
    // names get 10, 20 and 30.
    explicit Folder(const std::vector<std::string>& names) {
        OVFilePtr_s** tail = &folder.children;
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto* node = new OVNode_s;
            node->name = names[i];
            node->ordinal = static_cast<int>(10 * (i + 1));
            nodes.push_back(node);
            auto* cell = new OVFilePtr_s;
            cell->node = node;
            *tail = cell;
            tail = &cell->next;
        }
    }
    // Frees every cell and node still in the list, including nodes a test linked in later, such as
    // the one added in the LinkAtTail test.
    ~Folder() {
        for (OVFilePtr_s* cell = folder.children; cell != nullptr;) {
            OVFilePtr_s* next = cell->next;
            delete cell->node;
            delete cell;
            cell = next;
        }
    }
    // Copying is disabled because two copies would free the same nodes.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Only item is set, pointing at the folder node that the levels will record as their owner.
    ListParent<OVVolume_s, OVNode_s> parent() {
        ListParent<OVVolume_s, OVNode_s> p;
        p.item = &folder;
        return p;
    }
};

std::vector<std::string> Names(const OVFilePtr_s* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.emplace_back(list->node->name.view());
    return out;
}

}  // namespace

// Eight children are not indexed even when asked, while nine are, and nine are not indexed unless
// asked.
TEST(ScanLevel, IndexIsBuiltOnlyWhenAskedAndAboveTheThreshold) {
    const std::vector<std::string> eight = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::vector<std::string> nine = eight;
    nine.push_back("i");
    struct Case {
        const std::vector<std::string>* names;
        bool ask;
        bool indexed;
    };
    const Case cases[] = {{&eight, true, false}, {&nine, true, true}, {&nine, false, false}};
    for (const Case& c : cases) {
        Folder f(*c.names);
        ScanLevel<OVFilePtr_s> level;
        {
            // Opening reads the folder's list. Destroying the scope at the closing brace closes
            // the level again.
            LevelScope<ScanLevel<OVFilePtr_s>> scope(level, f.parent(), c.ask);
            EXPECT_EQ(level.indexed, c.indexed) << c.names->size() << " children, asked " << c.ask;
            EXPECT_EQ(level.owner, &f.folder);
            // Nine children give 90, the last ordinal.
            EXPECT_EQ(level.highestOrdinal, static_cast<int>(10 * c.names->size()));
            EXPECT_EQ(level.tail->node, f.nodes.back());
            // At open, the last pre-existing cell and the tail are the same cell.
            EXPECT_EQ(level.lastExisting, level.tail);
        }
        // Closed: nothing of the folder is left that a later level could
        // mistake for its own.
        EXPECT_EQ(level.owner, nullptr);
        EXPECT_EQ(level.tail, nullptr);
        EXPECT_FALSE(level.indexed);
        EXPECT_TRUE(level.byName.empty());
    }
}

TEST(ScanLevel, IndexPointsAtTheFirstCellOfARepeatedName) {
    Folder f({"a", "dup", "b", "c", "dup", "d", "e", "f", "g"});
    ScanLevel<OVFilePtr_s> level;
    LevelScope<ScanLevel<OVFilePtr_s>> scope(level, f.parent(), true);
    ASSERT_TRUE(level.indexed);
    // Nine names reach the threshold, so the index exists. A repeated name maps to its first cell
    // and is marked repeated.
    const auto* dup = level.find("dup");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->cell->node, f.nodes[1]);
    EXPECT_TRUE(dup->repeated);
    const auto* c = level.find("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cell->node, f.nodes[3]);
    EXPECT_FALSE(c->repeated);
    EXPECT_EQ(level.find("missing"), nullptr);
}

TEST(ScanLevel, LinkAtTailAppendsThroughTheOpenLevelOrByWalking) {
    for (const bool open : {true, false}) {
        Folder f({"a", "b"});
        ScanLevel<OVFilePtr_s> levels[OV_MAX_DEPTH];
        const auto parent = f.parent();
        auto* added = new OVNode_s;
        added->name = "new";
        added->ordinal = 7;
        {
            LevelScope<ScanLevel<OVFilePtr_s>> scope(levels[3], parent, false);
            // With open false, a null level makes LinkAtTail and HighestOrdinal walk the list,
            // even though levels[3] is open.
            ScanLevel<OVFilePtr_s>* level = open ? ActiveLevel(levels, 3, parent) : nullptr;
            EXPECT_EQ(level != nullptr, open);
            // Both ways give 20, from the level's cache or from walking the list.
            EXPECT_EQ(HighestOrdinal(level, parent), 20);
            // The level of another parent, or of another depth, is not this
            // one's.
            OVNode_s other;
            ListParent<OVVolume_s, OVNode_s> otherParent;
            otherParent.item = &other;
            // A level is returned only for the same owner at the same depth.
            EXPECT_EQ(ActiveLevel(levels, 3, otherParent), nullptr);
            EXPECT_EQ(ActiveLevel(levels, 4, parent), nullptr);
            LinkAtTail(level, parent, added);
            if (open) {
                EXPECT_EQ(levels[3].tail->node, added);
                // A new item is never a candidate for a name of the old list.
                EXPECT_EQ(levels[3].lastExisting->node, f.nodes[1]);
            }
        }
        // The folder's destructor frees the added node, since it is now in the list.
        EXPECT_EQ(Names(f.folder.children), (std::vector<std::string>{"a", "b", "new"})) << "open " << open;
        EXPECT_EQ(added->parent, &f.folder);
        EXPECT_EQ(added->parentKind, OV_PARENT_NODE);
        EXPECT_EQ(ChildWithOrdinal(f.folder.children, 7), added);
        EXPECT_EQ(ChildNamed(f.folder.children, "b"), f.nodes[1]);
        // Name lookup is case-sensitive: "B" does not find "b".
        EXPECT_EQ(ChildNamed(f.folder.children, "B"), nullptr);
    }
}
