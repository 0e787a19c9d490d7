// Search in snapshots: the name match, first and next match below a start
// object in the full and the change view, path walks, and input that names
// nothing or is absurdly long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/hand_forest.h"
#include "tests/engine/machine_fixture.h"

namespace {

using hand_forest::HandForest;
using testing_machine::Machine;

// View argument for the full tree: every object in memory is searched.
constexpr int kFull = 1;
// View argument for the change view: only objects marked as changed between the compared
// snapshots, and the folders above them, are searched.
constexpr int kChanged = 2;

TEST(NameMatch, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A star stops at the first place where the rest of the pattern can start, with no
    // backtracking. So "*.TXT" fails on "A.B.TXT" because ".B.TXT" does not match ".TXT". "?" is
    // an ordinary character, case is ignored, and an empty pattern matches only an empty name.
    const Case cases[] = {
        {"WIN.INI", "win.ini", true},     {"system", "SYSTEM", true},       {"WIN.INI", "WIN.IN", false},
        {"WIN.IN", "WIN.INI", false},     {"WIN*", "WINDOWS", true},        {"WIN*", "WIN", true},
        {"*.TXT", "README.TXT", true},    {"*.TXT", "A.B.TXT", false},      {"*.TXT", "README.DOC", false},
        {"A*B", "AXB", true},             {"A*B", "AXBXB", false},          {"A*B", "AB", true},
        {"*A", "BAA", false},             {"*", "ANYTHING", true},          {"*", "", true},
        {"", "", true},                   {"", "A", false},                 {"A?C", "ABC", false},
        {"A?C", "A?C", true},             {"W*S*", "WINDOWS", true},        {"*S", "SYSTEMS", false},
        {"AB*", "AB", true},              {"ABC*", "AB", false},            {"*X", "ABC", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVTree::OVNameMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    }
    // Only 99 characters of each take part; neither is read beyond its end.
    const std::string longName(500, 'Q');
    EXPECT_TRUE(OVTree::OVNameMatch(std::string(99, 'Q').c_str(), longName.c_str()));
    // The Z is the 100th pattern character, past the 99 compared, so it takes no part and the
    // match still holds.
    EXPECT_TRUE(OVTree::OVNameMatch((std::string(99, 'Q') + "Z").c_str(), longName.c_str()));
    EXPECT_FALSE(OVTree::OVNameMatch(std::string(500, '*').c_str(), "A"));
    // A null pattern matches nothing, yet "*" accepts a null name.
    EXPECT_FALSE(OVTree::OVNameMatch(nullptr, "A"));
    EXPECT_TRUE(OVTree::OVNameMatch("*", nullptr));
}

// C:\WINDOWS\SYSTEM\A.INI, C:\WINDOWS\SYSTEM\B.TXT (changed), C:\WINDOWS\WIN.INI,
// C:\WINDOWS\NOTES.INI (changed), C:\DATA; HKLM\Software\Acme\Tool.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        t_.m_root.currentInstance = 1;
        t_.m_compareFrom = 0;
        t_.m_compareTo = 1;
        OVVolume_s* c = f_.Volume('C', 1);
        OVNode_s* windows = f_.Node(c, "WINDOWS", 1, {{0, OV_ADDED}}, true);
        OVNode_s* system = f_.Node(windows, "SYSTEM", 1, {{0, OV_ADDED}}, true);
        f_.Node(system, "A.INI", 1, {{0, OV_ADDED}});
        f_.Node(system, "B.TXT", 2, {{0, OV_ADDED}, {1, OV_CHANGED}});
        f_.Node(windows, "WIN.INI", 2, {{0, OV_ADDED}});
        f_.Node(windows, "NOTES.INI", 3, {{0, OV_ADDED}, {1, OV_CHANGED}});
        f_.Node(c, "DATA", 2, {{0, OV_ADDED}}, true);
        OVRegRoot_s* hklm = f_.Root(OV_HKEY_LOCAL_MACHINE, 2);
        OVRegKey_s* software = f_.Key(hklm, "Software", 1);
        software->hasSubkeys = 1;
        OVRegKey_s* acme = f_.Key(software, "Acme", 1);
        acme->hasSubkeys = 1;
        f_.Key(acme, "Tool", 1, 1);
        // Flags are set first and then propagated, so that folders above a changed object are
        // marked for the change view.
        t_.OVSetRptFlags();
        t_.OVPropagateRptFlags();
        t_.OVSetRegRptFlags(OV_HKEY_LOCAL_MACHINE);
        t_.OVPropagateRegRptFlags(OV_HKEY_LOCAL_MACHINE);
        // Maps volume slot 0 to id 1 and HKLM to id 2, so path walks starting at "C:" or
        // "HKEY_LOCAL_MACHINE" resolve to these roots.
        t_.m_volumeIds[0] = 1;
        t_.m_regRootIds[OV_HKEY_LOCAL_MACHINE - 1] = 2;
        t_.m_fileTreeLoaded = true;
    }

    // Prefixes the snapshot's root id, so with root id 5, "1.1" becomes "5.1.1" and "" becomes
    // "5".
    std::string Id(const std::string& rest) const {
        const std::string root = std::to_string(t_.m_root.rootId);
        return rest.empty() ? root : root + "." + rest;
    }
    std::vector<std::string> Ids(const std::vector<std::string>& rests) const {
        std::vector<std::string> out;
        for (const std::string& r : rests) out.push_back(Id(r));
        return out;
    }
    // The chain as texts, freeing it.
    static std::vector<std::string> Take(_oidPathList* list) {
        std::vector<std::string> out;
        for (const _oidPathList* e = list; e != nullptr; e = e->next) out.emplace_back(e->oid);
        OVTree::OVFreeOidPathList(list);
        return out;
    }
    // Every match below a start: the first, then each next one, as chains.
    std::vector<std::vector<std::string>> All(const std::string& start, const char* pattern, int view,
                                              bool registry = false) {
        std::vector<std::vector<std::string>> out;
        // Copied into owned strings because the search calls take non-const char pointers.
        std::string s = start;
        std::string p = pattern;
        _oidPathList* r = registry ? t_.OVFindRegistry(s.data(), p.data(), true, view)
                                   : t_.OVFindFile(s.data(), p.data(), true, view);
        // The guard caps the loop at 20 results, so a search that never ends stays bounded.
        for (int guard = 0; r != nullptr && guard < 20; ++guard) {
            std::vector<std::string> chain;
            for (const _oidPathList* e = r; e != nullptr; e = e->next) chain.emplace_back(e->oid);
            out.push_back(chain);
            // The previous chain is handed back as the resume point for the next match.
            r = t_.OVFindNextMatch(CString(), r, p.data(), view);
        }
        // Frees whatever the loop left behind; this is a chain only when the guard ended the loop.
        OVTree::OVFreeOidPathList(r);
        return out;
    }

    Machine m_;
    OVTree t_;
    HandForest f_{t_};
};

// Results come in tree order below the start, and each chain runs from the start down to the
// match.
TEST_F(SearchTest, FirstAndNextMatchesInTreeOrderBelowTheStart) {
    // Depth first, an object before its children; the walk never leaves WINDOWS.
    EXPECT_EQ(All(Id("1.1"), "*.INI", kFull),
              (std::vector<std::vector<std::string>>{Ids({"1.1", "1.1.1", "1.1.1.1"}), Ids({"1.1", "1.1.2"}),
                                                     Ids({"1.1", "1.1.3"})}));
    // Case is ignored, and a folder is a match like a file.
    EXPECT_EQ(All(Id("1"), "system", kFull), (std::vector<std::vector<std::string>>{Ids({"1", "1.1", "1.1.1"})}));
    // The start object itself is never tested.
    EXPECT_TRUE(All(Id("1.1"), "WINDOWS", kFull).empty());
    // Matches whose children match too: each is given, then what is below it.
    EXPECT_EQ(All(Id("1"), "*", kFull).size(), 7u);
}

TEST_F(SearchTest, ChangeViewSearchesOnlyChangesAndTheirFolders) {
    // A.INI, WIN.INI and DATA are left out because they never changed. WINDOWS and SYSTEM appear
    // only as folders of the changed files.
    EXPECT_EQ(All(Id("1"), "*", kChanged),
              (std::vector<std::vector<std::string>>{Ids({"1", "1.1"}), Ids({"1", "1.1", "1.1.1"}),
                                                     Ids({"1", "1.1", "1.1.1", "1.1.1.2"}), Ids({"1", "1.1", "1.1.3"})}));
    EXPECT_EQ(All(Id("2"), "tool", kChanged, true),
              (std::vector<std::vector<std::string>>{Ids({"2", "2.1", "2.1.1", "2.1.1.1"})}));
}

// With false, the start is read as a path from a drive or root name rather than as an id. The
// chain begins at the object the path names.
TEST_F(SearchTest, PathWalksFromTheRootLevel) {
    struct Case {
        bool files;
        const char* start;
        const char* pattern;
        std::vector<std::string> want;
    };
    // Path parts match regardless of case, doubled separators are tolerated, and a part or root
    // that is not in memory gives an empty result.
    const Case cases[] = {
        {true, "C:\\WINDOWS", "*.INI", {"1.1", "1.1.1", "1.1.1.1"}},
        {true, "c:\\windows\\system", "B*", {"1.1.1", "1.1.1.2"}},
        {true, "C:", "DATA", {"1", "1.2"}},
        {true, "C:\\NOWHERE", "*", {}},
        {true, "D:\\WINDOWS", "*", {}},
        {false, "HKEY_LOCAL_MACHINE\\Software", "T*", {"2.1", "2.1.1", "2.1.1.1"}},
        {false, "HKEY_LOCAL_MACHINE\\\\Software\\\\Acme", "T*", {"2.1.1", "2.1.1.1"}},
        {false, "HKEY_USERS", "*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::string start = c.start;
        std::string pattern = c.pattern;
        _oidPathList* r = c.files ? t_.OVFindFile(start.data(), pattern.data(), false, kFull)
                                  : t_.OVFindRegistry(start.data(), pattern.data(), false, kFull);
        EXPECT_EQ(Take(r), Ids(c.want));
    }
}

TEST_F(SearchTest, InputThatNamesNothingGivesNull) {
    const std::string rootId = Id("");
    const std::string longPattern(500, 'x');
    // Sixty ones with the middle 58 replaced gives "1", then 29 dots, then 30 ones: an id with 28
    // empty parts.
    const std::string deep = Id(std::string(60, '1').replace(1, 58, std::string(29, '.') + std::string(29, '1')));
    // Every start either is malformed, is the bare root, names no object, or names A.INI (which
    // has no children) or something below it.
    for (const std::string& start : {std::string("."), std::string("abc"), rootId, Id("9"), Id("1.9"),
                                     Id("1.1.1.1"), Id("1.1.1.1.1"), deep, Id(std::string(400, '7'))}) {
        SCOPED_TRACE(start);
        std::string s = start;
        std::string p = "*";
        EXPECT_EQ(t_.OVFindFile(s.data(), p.data(), true, kFull), nullptr);
        std::string q = longPattern;
        EXPECT_EQ(t_.OVFindFile(s.data(), q.data(), true, kFull), nullptr);
    }
    // Null inputs give null rather than a failure.
    EXPECT_EQ(t_.OVFindNextMatch(CString(), nullptr, nullptr, kFull), nullptr);
    EXPECT_EQ(t_.OVFindFile(nullptr, nullptr, true, kFull), nullptr);
    // A previous result whose last object no longer exists: its parent's
    // listing does not hold it, so nothing is resumed and the search ends.
    auto* stale = new _oidPathList;
    std::snprintf(stale->oid, sizeof stale->oid, "%s", Id("1.1").c_str());
    stale->next = new _oidPathList;
    std::snprintf(stale->next->oid, sizeof stale->next->oid, "%s", Id("1.1.99").c_str());
    std::string p = "*";
    EXPECT_EQ(t_.OVFindNextMatch(CString(), stale, p.data(), kFull), nullptr);
}

}  // namespace
