// Full names of files and folders, the running path, the lookup of a node by
// its full path and by name or ordinal, and the identifier counters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// A small tree built by hand through the engine's own linking:
//   C:\WINDOWS\SYSTEM\KERNEL32.DLL, C:\WINDOWS\WIN.INI, C:\BOOT.INI, D:\X
class Names : public ::testing::Test {
protected:
    // Drive D is linked to its own folder before its volume is added, and the lowercase 'd' passed
    // below must still give a volume that prints as "D:". Each OVAddVolume call returns 1 here and
    // leaves the new volume in m_curVolume, which is read right after it.
    void SetUp() override {
        m_.writeFile("one", 1);
        m_.writeFile("two", 1);
        m_.addDrive('d', "drive_d");
        ASSERT_EQ(tree_.OVAddVolume('C'), 1);
        c_ = tree_.m_curVolume;
        // Depth 2 is the first level below a volume. A node added at depth 3 links under whatever
        // sits in m_fileAtDepth[2] at that moment, so the order of these calls decides the tree.
        // WIN.INI goes in after SYSTEM's branch and becomes WINDOWS's second child.
        windows_ = Add(2, "WINDOWS", 1, true);
        system_ = Add(3, "SYSTEM", 1, true);
        kernel_ = Add(4, "KERNEL32.DLL", 1, false);
        winIni_ = Add(3, "WIN.INI", 2, false);
        boot_ = Add(2, "BOOT.INI", 2, false);
        ASSERT_EQ(tree_.OVAddVolume('d'), 1);
        d_ = tree_.m_curVolume;
        x_ = Add(2, "X", 7, false);
    }

    // Sets m_depth and puts the node in m_fileAtDepth[depth] before linking. OVLinkFilePtr then
    // finds the parent from the running entries above that depth, or from the current volume at
    // depth 2.
    OVNode_s* Add(int depth, const char* name, int ordinal, bool folder) {
        auto* node = new OVNode_s;
        node->name = name;
        node->ordinal = ordinal;
        node->isDirectory = folder ? 1 : 0;
        tree_.m_depth = depth;
        tree_.m_fileAtDepth[depth] = node;
        tree_.OVLinkFilePtr(node);
        return node;
    }

    Machine m_;
    OVTree tree_;
    OVVolume_s* c_ = nullptr;
    OVVolume_s* d_ = nullptr;
    OVNode_s* windows_ = nullptr;
    OVNode_s* system_ = nullptr;
    OVNode_s* kernel_ = nullptr;
    OVNode_s* winIni_ = nullptr;
    OVNode_s* boot_ = nullptr;
    OVNode_s* x_ = nullptr;
};

}  // namespace

TEST_F(Names, LinkingFollowsTheDepthRule) {
    EXPECT_EQ(c_->ordinal, 1);
    EXPECT_EQ(d_->ordinal, 2);
    EXPECT_EQ(windows_->parent, c_);
    EXPECT_EQ(windows_->parentKind, OV_PARENT_ROOT);
    EXPECT_EQ(winIni_->parent, windows_);
    EXPECT_EQ(winIni_->parentKind, OV_PARENT_NODE);
    ASSERT_NE(windows_->children, nullptr);
    EXPECT_EQ(windows_->children->node, system_);
    EXPECT_EQ(windows_->children->next->node, winIni_);
    EXPECT_EQ(c_->children->next->node, boot_);
}

TEST_F(Names, FullNameOfANodeRunsFromTheDriveDown) {
    struct Case {
        OVNode_s* node;
        const char* expected;
    };
    const Case cases[] = {
        {kernel_, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"},
        {winIni_, "C:\\WINDOWS\\WIN.INI"},
        {windows_, "C:\\WINDOWS"},
        {x_, "D:\\X"},
    };
    for (const Case& c : cases) {
        char out[OV_STATUS_TEXT];
        // Filling the buffer with 'z' makes a missing terminator or stray bytes show up in
        // EXPECT_STREQ.
        std::memset(out, 'z', sizeof out);
        const int length = tree_.OVMakeFullFileName(out, c.node);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    }
    char out[OV_STATUS_TEXT];
    // A null node gives length 0 and an empty string.
    EXPECT_EQ(tree_.OVMakeFullFileName(out, nullptr), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Names, FullNameIsCutToTheCallersBuffer) {
    // Three levels of 79-byte names: 2 + 3 * 80 characters in all.
    OVNode_s* a = Add(2, "", 3, true);
    // The name is set after linking, so the empty name passed to Add is never part of any path.
    a->name = std::string(79, 'a');
    OVNode_s* b = Add(3, "", 1, true);
    b->name = std::string(79, 'b');
    OVNode_s* c = Add(4, "", 1, false);
    c->name = std::string(79, 'c');
    // The 8 spare bytes past OV_STATUS_TEXT must stay 'z'. That shows the copy stops at
    // OV_STATUS_TEXT - 1 characters plus the terminator.
    char out[OV_STATUS_TEXT + 8];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(tree_.OVMakeFullFileName(out, c), OV_STATUS_TEXT - 1);
    EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(OV_STATUS_TEXT - 1));
    // The node at depth 2 links under D, the volume made current last in SetUp. The cut keeps the
    // front of the path and drops its end.
    EXPECT_EQ(std::string(out).substr(0, 4), "D:\\a");
    for (std::size_t i = OV_STATUS_TEXT; i < sizeof out; ++i) EXPECT_EQ(out[i], 'z');
}

TEST_F(Names, RunningPathEndsAtTheWalkDepthAndClearsWhatIsBelow) {
    tree_.m_curVolume = c_;
    tree_.m_fileAtDepth[2] = windows_;
    tree_.m_fileAtDepth[3] = system_;
    tree_.m_fileAtDepth[4] = kernel_;  // left over from a deeper branch
    // With writeDepth 3, entries 2 and 3 make the path: "C:" (2) + "\WINDOWS" (8) + "\SYSTEM" (7)
    // = 17 characters. Building it clears entry 4.
    tree_.context().writeDepth = 3;
    char out[OV_STATUS_TEXT];
    EXPECT_EQ(tree_.OVMakeFullFileName(out), 17);
    EXPECT_STREQ(out, "C:\\WINDOWS\\SYSTEM");
    EXPECT_EQ(tree_.m_fileAtDepth[3], system_);
    EXPECT_EQ(tree_.m_fileAtDepth[4], nullptr);
}

TEST_F(Names, PathLookupIgnoresCaseAndBlanksAroundComponents) {
    struct Case {
        const char* path;
        OVNode_s* me;
        OVVolume_s* parentVolume;
        OVNode_s* parentNode;
    };
    const Case cases[] = {
        {"C:\\WINDOWS", windows_, c_, nullptr},
        {"c:\\windows", windows_, c_, nullptr},
        {"C:\\ WINDOWS \\SYSTEM", system_, nullptr, windows_},
        {"c:\\Windows\\system\\kernel32.dll", kernel_, nullptr, system_},
        {"d:\\x", x_, d_, nullptr},
        {"C:\\WINDOWS\\NOPE", nullptr, nullptr, nullptr},
        {"C:\\WINDOWS\\", nullptr, nullptr, nullptr},
        {"C:", nullptr, nullptr, nullptr},
        {"A:\\WINDOWS", nullptr, nullptr, nullptr},
        {"E:\\WINDOWS", nullptr, nullptr, nullptr},  // no volume in that slot
        {"\\\\server\\share", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        // Each path is copied into a std::string so that a writable buffer is passed. A match
        // directly below a volume reports that volume as parentVolume, and a deeper match reports
        // the node above it as parentNode. A trailing backslash, a bare drive, a UNC path or an
        // empty path finds nothing.
        OVMeAndParent* found = tree_.OVFindPtr(path.data());
        if (c.me == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->me, c.me);
        EXPECT_EQ(found->parentVolume, c.parentVolume);
        EXPECT_EQ(found->parentNode, c.parentNode);
    }
}

TEST_F(Names, CaptureLookupsByNameAndOrdinal) {
    // By name under the parent of the current depth, exact case.
    tree_.m_curVolume = c_;
    tree_.m_fileAtDepth[2] = windows_;
    tree_.m_fileAtDepth[3] = nullptr;
    tree_.m_depth = 3;
    // Name lookup is under the entry at m_depth - 1 and is case-sensitive. A miss leaves entry 3
    // null, and a hit stores the node there.
    EXPECT_EQ(tree_.OVGetFilePtr(CString("system")), nullptr);
    EXPECT_EQ(tree_.m_fileAtDepth[3], nullptr);
    EXPECT_EQ(tree_.OVGetFilePtr(CString("SYSTEM")), system_);
    EXPECT_EQ(tree_.m_fileAtDepth[3], system_);
    EXPECT_EQ(tree_.OVTotalInst(), 2);
    EXPECT_EQ(tree_.OVHighestInst(), 2);
    // At depth 2 the parent is the current volume, so BOOT.INI is found directly under C.
    tree_.m_depth = 2;
    EXPECT_EQ(tree_.OVGetFilePtr(CString("BOOT.INI")), boot_);

    // By ordinal, as an identifier is walked.
    tree_.m_oid[2] = 7;
    // m_oid[2] holds the ordinal wanted below a volume. Ordinal 7 exists only under D.
    EXPECT_EQ(tree_.OVGetFilePtr(d_), x_);
    EXPECT_EQ(tree_.OVGetFilePtr(c_), nullptr);
    tree_.m_oid[2] = 1;
    tree_.m_oid[3] = 2;
    EXPECT_EQ(tree_.OVGetFilePtr(c_), windows_);
    // The depth argument picks which m_oid entry is read. Here m_oid[3] is 2, which gives WIN.INI
    // under WINDOWS, and a depth of OV_MAX_DEPTH gives null.
    EXPECT_EQ(tree_.OVGetFilePtr(windows_, 3), winIni_);
    EXPECT_EQ(tree_.OVGetFilePtr(windows_, OV_MAX_DEPTH), nullptr);
    EXPECT_EQ(tree_.OVGetFilePtr(static_cast<OVVolume_s*>(nullptr)), nullptr);
}

TEST_F(Names, CountersAndRunningPointersAreReset) {
    for (int i = 0; i < OV_MAX_DEPTH; ++i) tree_.m_oid[i] = i + 100;
    // OVInitOidArray(n) keeps entries 0..n and zeroes the rest. A negative n still keeps entry 0
    // and clears from 1 on.
    tree_.OVInitOidArray(3);
    for (int i = 0; i < OV_MAX_DEPTH; ++i) EXPECT_EQ(tree_.m_oid[i], i <= 3 ? i + 100 : 0) << i;
    tree_.OVInitOidArray(-5);  // never the root id
    EXPECT_EQ(tree_.m_oid[0], 100);
    EXPECT_EQ(tree_.m_oid[1], 0);

    tree_.m_fileAtDepth[1] = windows_;
    tree_.m_fileAtDepth[2] = windows_;
    tree_.m_fileAtDepth[OV_MAX_DEPTH - 1] = kernel_;
    // Clears the current volume and registry root and every running entry from depth 2 up, while
    // entry 1 is left as it was.
    tree_.OVInitRunningPtr();
    EXPECT_EQ(tree_.m_curVolume, nullptr);
    EXPECT_EQ(tree_.m_curRegRoot, nullptr);
    EXPECT_EQ(tree_.m_fileAtDepth[1], windows_);
    EXPECT_EQ(tree_.m_fileAtDepth[2], nullptr);
    EXPECT_EQ(tree_.m_fileAtDepth[OV_MAX_DEPTH - 1], nullptr);
}
