// Browsing a real history of three snapshots (tests/engine/browse_history.h):
// the snapshot list, the root level and deeper levels of the change view and
// the full view, the two states of a file, the values of a key, names cut at a
// character boundary, and identifiers that must name nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/browse_history.h"

namespace {

using namespace testing_browse;
using Path = std::vector<std::string>;

// Frees a list when the test leaves.
template <class Record, void (*Release)(Record*)>
struct Owned {
    // `p` is the head of the list this object frees; the destructor passes it to `Release`
    // whatever it is, including null from lookups that found nothing.
    Record* p;
    explicit Owned(Record* r) : p(r) {}
    ~Owned() { Release(p); }
    // Copying is removed so no two owners can release the same list.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Record* operator->() const { return p; }
    Record* get() const { return p; }
};
using Objects = Owned<OVobjectInfo_s, OVReleaseObjectInfo>;
using States = Owned<OVobjectchangeInfo_s, OVReleaseObjectChangeInfo>;
using Values = Owned<OVRegChangeInfo_s, OVReleaseRegChangeInfo>;

// The fixture builds the three-snapshot history in `SetUp` but leaves `t_` null, so a subclass
// decides when the tree that reads the store is made.
class BrowseTest : public ::testing::Test {
protected:
    // A non-empty string names the step of the history that failed and is shown as the failure
    // message.
    void SetUp() override { ASSERT_EQ(BuildHistory(m_), ""); }
    // Builds an identifier from the loaded root id, e.g. a root id of 7 and `".1"` give `"7.1"`.
    std::string id(const std::string& rest) const { return std::to_string(t_->m_root.rootId) + rest; }
    // Walks `path` in the chosen view and returns the record's oid, or an empty string when any
    // name is missing; `Owned` frees the copied record.
    std::string oidOf(bool full, const Path& path) {
        Objects r(Walk(*t_, full, path));
        return r.get() != nullptr ? std::string(r->oid) : std::string();
    }

    // Members are destroyed in reverse order, so `t_` goes before the machine whose files it read.
    Machine m_;
    std::unique_ptr<OVTree> t_ = nullptr;
};

// The tree is made after the history, so it reads the stored snapshots.
class BrowseHistory : public BrowseTest {
protected:
    void SetUp() override {
        BrowseTest::SetUp();
        // Made only after every snapshot is stored; `m_errorCode` 0 is what the tests treat as a
        // successful load.
        t_ = std::make_unique<OVTree>();
        ASSERT_EQ(t_->m_errorCode, 0);
    }
};

TEST_F(BrowseHistory, SnapshotListAndRootIds) {
    Owned<OVChangeList_s, OVReleaseChangeList> list(t_->OVGetChangeList());
    std::vector<int> instances;
    // One entry per stored snapshot, in instance order, each with a date string of 11 to 26
    // characters.
    for (const OVChangeList_s* c = list.get(); c != nullptr; c = c->next) {
        instances.push_back(c->instance);
        EXPECT_GT(std::strlen(c->snapDate), 10u);
        EXPECT_LE(std::strlen(c->snapDate), 26u);
    }
    EXPECT_EQ(instances, (std::vector<int>{0, 1, 2}));
    // Passing null and passing nothing must both give the loaded root id.
    EXPECT_EQ(t_->OVGetRootID(nullptr), t_->m_root.rootId);
    EXPECT_EQ(t_->OVGetRootID(), t_->m_root.rootId);
}

TEST_F(BrowseHistory, ChangeViewRootLevelOfTheNewestPair) {
    // With no pair set, the change view compares the two newest snapshots, (1, 2]; `m_viewMode` 1
    // marks the change view and 2 the full view in the later tests.
    Objects root(t_->OVGetNextLevel());
    EXPECT_EQ(t_->m_viewMode, 1);
    EXPECT_EQ(Names(root.get()), (std::vector<std::string>{"C", "D", "REGISTRY: HKEY_USERS",
                                                            "REGISTRY: HKEY_LOCAL_MACHINE",
                                                            "REGISTRY: HKEY_CURRENT_CONFIG"}));
    const OVobjectInfo_s* c = root.get();
    EXPECT_EQ(c->objectType, OV_OBJ_VOLUME);
    EXPECT_EQ(c->added, 1);  // windows\new.log
    EXPECT_EQ(c->nextLevelChanged, 1);
    EXPECT_EQ(c->next->nextLevelChanged, 0);  // nothing changed on D in (1, 2]
    // The expected type of each root row, in the same order as the names; `i` indexes it alongside
    // the list.
    const std::vector<std::uint8_t> types{OV_OBJ_VOLUME, OV_OBJ_VOLUME, OV_OBJ_HKU, OV_OBJ_HKLM, OV_OBJ_HKCC};
    std::size_t i = 0;
    for (const OVobjectInfo_s* r = root.get(); r != nullptr; r = r->next, ++i) {
        EXPECT_EQ(r->objectType, types[i]) << r->name;
        EXPECT_EQ(r->changeCode, OV_CODE_UNCHANGED) << r->name;
    }
    // Only the one addition is below C.
    Objects windows(t_->OVGetNextLevel(c->oid));
    ASSERT_EQ(Names(windows.get()), std::vector<std::string>{"windows"});
    Objects files(t_->OVGetNextLevel(windows->oid));
    ASSERT_EQ(Names(files.get()), std::vector<std::string>{"new.log"});
    EXPECT_EQ(files->changeCode, OV_CODE_ADDED);
    // A child's oid starts with its parent's oid followed by a dot.
    EXPECT_EQ(std::string(files->oid).rfind(std::string(windows->oid) + ".", 0), 0u);
}

// Each row: a path in the view, its change code and counts (total, changed,
// added, deleted below; direct children and marked direct children).
struct LevelRow {
    // Selects the full view through `OVFVGetNextLevel` when true, else the change view through
    // `OVGetNextLevel`.
    bool full;
    Path path;
    // As the rows show for the pair (0, 1]: 1 is added (`plugin.dll`), 2 deleted (`old.txt`), 3
    // changed (`hosts`), 0 no change of its own.
    int changeCode;
    int changed, added, deleted;
    int nextLevelTotal, nextLevelChanged;
    std::uint8_t objectType;
};

TEST_F(BrowseHistory, LevelsOfAnOlderPairInBothViews) {
    // Returns true when the pair was accepted, and from here every walk reports the change from
    // snapshot 0 to 1.
    ASSERT_TRUE(t_->OVSetCompareChangeNum(0, 1));
    // The change view names registry roots `"REGISTRY: HKEY_..."`, while the full view uses the
    // bare root name.
    const LevelRow rows[] = {
        {false, {"C"}, 0, 1, 1, 1, 3, 3, OV_OBJ_VOLUME},
        {false, {"C", "windows"}, 0, 1, 0, 0, 1, 1, OV_OBJ_FOLDER},  // change view: system32 only
        {false, {"C", "windows", "system32", "drivers", "etc", "hosts"}, 3, 0, 0, 0, 0, 0, OV_OBJ_FILE},
        {false, {"C", "Program Files", "Tool", "plugin.dll"}, 1, 0, 0, 0, 0, 0, OV_OBJ_FILE},
        {false, {"C", "data", "old.txt"}, 2, 0, 0, 0, 0, 0, OV_OBJ_FILE},
        {false, {"D", "games", "cfg.ini"}, 3, 0, 0, 0, 0, 0, OV_OBJ_FILE},
        {false, {"REGISTRY: HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Tool"}, 3, 0, 0, 0, 0, 0, OV_OBJ_KEY},
        {false, {"REGISTRY: HKEY_USERS", ".Default", "Software", "Acme"}, 0, 0, 1, 0, 1, 1,
         OV_OBJ_KEY_WITH_SUBKEYS},
        {false, {"REGISTRY: HKEY_USERS", ".Default", "Software", "Acme", "New"}, 1, 0, 0, 0, 0, 0, OV_OBJ_KEY},
        {true, {"C", "windows"}, 0, 1, 0, 0, 3, 1, OV_OBJ_FOLDER},  // full view: win.ini, system32, new.log
        {true, {"C", "windows", "win.ini"}, 0, 0, 0, 0, 0, 0, OV_OBJ_FILE},
        {true, {"C", "windows", "new.log"}, 0, 0, 0, 0, 0, 0, OV_OBJ_FILE},  // added after the pair
        {true, {"C", "Program Files", "Tool"}, 0, 0, 1, 0, 3, 1, OV_OBJ_FOLDER},
        {true, {"D", "games", "save.dat"}, 0, 0, 0, 0, 0, 0, OV_OBJ_FILE},
        {true, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Other"}, 0, 0, 0, 0, 0, 0, OV_OBJ_KEY},
        {true, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Tool"}, 3, 0, 0, 0, 0, 0, OV_OBJ_KEY},
    };
    for (const LevelRow& row : rows) {
        // Builds a failure label such as `change:\C\windows` from the view and path.
        std::string where = row.full ? "full:" : "change:";
        for (const std::string& p : row.path) where += "\\" + p;
        Objects r(Walk(*t_, row.full, row.path));
        ASSERT_NE(r.get(), nullptr) << where;
        // Each walk leaves the mode of the view it last read.
        EXPECT_EQ(t_->m_viewMode, row.full ? 2 : 1) << where;
        EXPECT_EQ(r->changeCode, row.changeCode) << where;
        EXPECT_EQ(r->objectType, row.objectType) << where;
        EXPECT_EQ((std::vector<int>{r->changed, r->added, r->deleted}),
                  (std::vector<int>{row.changed, row.added, row.deleted}))
            << where;
        EXPECT_EQ(r->nextLevelTotal, row.nextLevelTotal) << where;
        EXPECT_EQ(r->nextLevelChanged, row.nextLevelChanged) << where;
        // `reserved` is expected to be zero on every record either view returns.
        EXPECT_EQ(r->reserved, 0);
    }
    // Unchanged objects are not in the change view at all.
    Objects gone(Walk(*t_, false, {"C", "windows", "win.ini"}));
    EXPECT_EQ(gone.get(), nullptr);
}

TEST_F(BrowseHistory, FullViewRootLevelFollowsTheStoreCounts) {
    Objects root(t_->OVFVGetNextLevel());
    EXPECT_EQ(t_->m_viewMode, 2);
    // Registry roots here lack the `"REGISTRY: "` prefix used in the change view.
    EXPECT_EQ(Names(root.get()),
              (std::vector<std::string>{"C", "D", "HKEY_USERS", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG"}));
    const OVobjectInfo_s* d = root->next;
    EXPECT_EQ(d->total, 4);  // games, save.dat, cfg.ini, notes.txt
    // `total` counts everything below D (4), while `nextLevelTotal` counts only its direct
    // children (2).
    EXPECT_EQ(d->nextLevelTotal, 2);
    Objects top(t_->OVFVGetNextLevel(d->oid));
    std::vector<std::string> names = Names(top.get());
    // Sorted because the order of D's top-level entries is not part of what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"games", "notes.txt"}));
}

TEST_F(BrowseHistory, FileStatesAtBothEndsOfThePair) {
    ASSERT_TRUE(t_->OVSetCompareChangeNum(0, 1));
    struct Row {
        Path path;
        // Expected sizes at the start and end of the pair; `beforeDated` says whether the start
        // state carries a snapshot date, and `afterTimes` whether the end state carries file
        // times.
        double before, after;
        bool beforeDated, afterTimes;
    };
    const Row rows[] = {
        {{"C", "windows", "system32", "drivers", "etc", "hosts"}, 20, 21, true, true},
        {{"C", "data", "old.txt"}, 5, 0, true, false},  // deleted: no times, no attributes after
        // Added inside the pair: the start is its first state.
        {{"C", "Program Files", "Tool", "plugin.dll"}, 7, 7, true, true},
    };
    for (const Row& row : rows) {
        const std::string oid = oidOf(false, row.path);
        ASSERT_FALSE(oid.empty()) << row.path.back();
        // A file gives exactly two states, the pair's start first and its end second.
        States info(t_->OVGetFileInfo(oid));
        ASSERT_NE(info.get(), nullptr) << row.path.back();
        ASSERT_NE(info->next, nullptr);
        EXPECT_EQ(info->next->next, nullptr);
        EXPECT_EQ(info->size, row.before) << row.path.back();
        EXPECT_EQ(info->next->size, row.after) << row.path.back();
        EXPECT_EQ(info->snapDate[0] != '\0', row.beforeDated) << row.path.back();
        EXPECT_NE(info->next->snapDate[0], '\0');
        EXPECT_EQ(info->next->modified[0] != '\0', row.afterTimes) << row.path.back();
        // Both states carry a version string, even for the deleted file.
        ASSERT_NE(info->version, nullptr);
        ASSERT_NE(info->next->version, nullptr);
        // The start state's modified time fits in 23 characters.
        EXPECT_LE(std::strlen(info->modified), 23u);
        if (!row.afterTimes) {
            // A deleted file's end state has no creation time and all three attribute flags zero.
            EXPECT_EQ(info->next->created[0], '\0');
            EXPECT_EQ(info->next->archive + info->next->normal + info->next->readOnly, 0);
        }
    }
}

TEST_F(BrowseHistory, KeyValuesWithTheirChange) {
    ASSERT_TRUE(t_->OVSetCompareChangeNum(0, 1));
    struct Row {
        Path path;
        std::string value;
        int code;
        const char* oldData;  // null: no old data
        const char* newData;
    };
    const Row rows[] = {
        {{"REGISTRY: HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Tool"}, "Path", 3, "C:\\Program Files\\Tool", "D:\\Tool"},
        {{"REGISTRY: HKEY_USERS", ".Default", "Software", "Acme", "New"}, "Size", 1, nullptr, "12"},
    };
    for (const Row& row : rows) {
        const std::string oid = oidOf(false, row.path);
        ASSERT_FALSE(oid.empty()) << row.value;
        // Each of these keys has one value, returned with its old and new data and its change code
        // (3 changed, 1 added).
        Values values(t_->OVGetRegKeyInfo(oid));
        ASSERT_NE(values.get(), nullptr) << row.value;
        EXPECT_EQ(values->next, nullptr);
        EXPECT_EQ(std::string(values->valueName), row.value);
        EXPECT_EQ(values->changeCode, row.code) << row.value;
        // Every value in the history is a string value.
        EXPECT_EQ(values->valueType, static_cast<int>(REG_SZ));
        EXPECT_NE(values->snapDate[0], '\0');
        if (row.oldData == nullptr) {
            EXPECT_EQ(values->oldData, nullptr) << row.value;
        } else {
            ASSERT_NE(values->oldData, nullptr);
            EXPECT_EQ(std::string(values->oldData), row.oldData);
        }
        ASSERT_NE(values->newData, nullptr);
        EXPECT_EQ(std::string(values->newData), row.newData);
    }
    // Unchanged since before the pair: its data as old data and an empty new.
    const std::string other = oidOf(true, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Other"});
    ASSERT_FALSE(other.empty());
    // The full view reaches a key the change view leaves out; its change code is 0.
    Values same(t_->OVGetRegKeyInfo(other));
    ASSERT_NE(same.get(), nullptr);
    EXPECT_EQ(same->changeCode, 0);
    EXPECT_EQ(std::string(same->oldData), "same");
    EXPECT_EQ(std::string(same->newData), "");
}

TEST_F(BrowseHistory, LongNamesAreCutAtACharacterBoundary) {
    const std::string acme = oidOf(true, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme"});
    ASSERT_FALSE(acme.empty());
    Objects keys(t_->OVFVGetNextLevel(acme));
    const OVobjectInfo_s* hit = nullptr;
    for (const OVobjectInfo_s* r = keys.get(); r != nullptr; r = r->next) {
        // Picks the long key by its first byte, the lead byte of the two-byte character
        // `LongKeyName` repeats; the other keys under Acme start with plain letters.
        if (static_cast<unsigned char>(r->name[0]) == 0xC3) hit = r;
    }
    ASSERT_NE(hit, nullptr);
    // 120 bytes of two-byte characters: 99 bytes would end inside one.
    EXPECT_EQ(std::string(hit->name), LongKeyName().substr(0, 98));
    // The key's own values are still reached by its identifier.
    Values values(t_->OVGetRegKeyInfo(hit->oid));
    ASSERT_NE(values.get(), nullptr);
    EXPECT_EQ(std::string(values->valueName), "v");
}

TEST_F(BrowseHistory, IdentifiersThatNameNothingGiveNull) {
    // The change-view root is fetched before the bad lookups and the full-view root before the
    // cross checks; both records are kept only to be released.
    Objects root(t_->OVGetNextLevel());
    const std::string file = oidOf(false, {"C", "windows", "new.log"});
    const std::string key = oidOf(true, {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Tool"});
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(key.empty());
    // The root id followed by fifty `".1"` levels.
    std::string tooDeep = id("");
    for (int i = 0; i < 50; ++i) tooDeep += ".1";
    // The path of `new.log` under a root id other than the loaded one: 7, or 8 when the loaded id
    // is itself 7.
    const std::string foreign = std::to_string(t_->m_root.rootId == 7 ? 8 : 7) + file.substr(file.find('.'));
    // Malformed forms: empty, non-numeric, root only, trailing dot, empty part, leading zero,
    // zero, negative, far out of range, trailing space, foreign root, too deep, and a 300-digit
    // part.
    const std::string bad[] = {
        "", "x", id(""), id("."), id(".1."), id("..1"), id(".01"), id(".1.0"), id(".-1"), id(".1.99999"),
        id(".99"), id(".1.99999999999"), id(".1 "), foreign, tooDeep, id("." + std::string(300, '1')),
    };
    for (const std::string& oid : bad) {
        // The empty identifier is not passed to `OVGetNextLevel`, and for the full view it is
        // replaced by `id(".")`, which the list also tests on its own.
        if (!oid.empty()) {
            Objects change(t_->OVGetNextLevel(oid));
            EXPECT_EQ(change.get(), nullptr) << oid;
        }
        Objects full(t_->OVFVGetNextLevel(oid.empty() ? id(".") : oid));
        EXPECT_EQ(full.get(), nullptr) << oid;
        States info(t_->OVGetFileInfo(oid));
        EXPECT_EQ(info.get(), nullptr) << oid;
        Values values(t_->OVGetRegKeyInfo(oid));
        EXPECT_EQ(values.get(), nullptr) << oid;
    }
    // A file's identifier names no key and a key's no file; a file and a key
    // without subkeys have no level below.
    Objects again(t_->OVFVGetNextLevel());
    // A file's oid must give no key values, and a key's oid no file states.
    Values notKey(t_->OVGetRegKeyInfo(file));
    EXPECT_EQ(notKey.get(), nullptr);
    States notFile(t_->OVGetFileInfo(key));
    EXPECT_EQ(notFile.get(), nullptr);
    // The file and the `Tool` key, which has no subkeys, have no level below them in the full
    // view.
    Objects belowFile(t_->OVFVGetNextLevel(file));
    EXPECT_EQ(belowFile.get(), nullptr);
    Objects belowKey(t_->OVFVGetNextLevel(key));
    EXPECT_EQ(belowKey.get(), nullptr);
}

TEST(BrowseOneSnapshot, ChangeViewIsTheFullView) {
    // With one snapshot there is no pair to compare, so the change view shows the same root names
    // as the full view, without the registry prefix.
    Machine m;
    ASSERT_EQ(BuildHistory(m, 1), "");
    OVTree t;
    ASSERT_EQ(t.m_errorCode, 0);
    Owned<OVobjectInfo_s, OVReleaseObjectInfo> change(t.OVGetNextLevel());
    const std::vector<std::string> changeNames = Names(change.get());
    Owned<OVobjectInfo_s, OVReleaseObjectInfo> full(t.OVFVGetNextLevel());
    EXPECT_EQ(changeNames, Names(full.get()));
    EXPECT_EQ(changeNames.front(), "C");
    EXPECT_EQ(changeNames.back(), "HKEY_CURRENT_CONFIG");
}

}  // namespace
