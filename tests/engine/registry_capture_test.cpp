// Registry capture: first scan of a root into a new tree, later scans merging
// changes, registry filters, keys that cannot be opened, value data as text.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "platform/winerror.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// Every test key lives below this path under HKLM. Each Machine points ORVANE_REGISTRY at a fresh
// folder, so keys never carry over from one test to the next.
constexpr const char* kBase = "SOFTWARE\\RegCap";

// Creates the key and any missing keys above it, then writes the bytes exactly as given. String
// data must therefore carry its own terminator, as "hello\0" (6 bytes) does. Returns the first
// failing code.
LONG SetValue(const std::string& path, const char* name, DWORD type, const std::string& bytes) {
    platform::RegKey key;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

LONG MakeKey(const std::string& path) {
    platform::RegKey key;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, key.put(), nullptr);
}

// The four raw bytes of v in host byte order.
std::string Dword(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

OVRegKey_s* Child(OVRegPtr_s* list, const std::string& name) {
    for (OVRegPtr_s* cell = list; cell != nullptr; cell = cell->next) {
        // Exact, case-sensitive match; the first cell with that name wins.
        if (name == cell->key->name) return cell->key;
    }
    return nullptr;
}

// The key at an exact path below HKLM in the tree.
OVRegKey_s* Find(OVTree& t, const std::string& path) {
    // Null when HKLM was never captured. The loop splits the path at backslashes and descends one
    // children list per part, so "SOFTWARE\RegCap\K" looks up SOFTWARE, then RegCap, then K. Any
    // missing part returns null.
    OVRegRoot_s* root = t.m_root.regRoots[OV_HKEY_LOCAL_MACHINE - 1];
    if (root == nullptr) return nullptr;
    OVRegPtr_s* list = root->children;
    OVRegKey_s* key = nullptr;
    std::size_t from = 0;
    // Because of <=, a trailing backslash yields an empty last part, which matches no key.
    while (from <= path.size()) {
        const std::size_t at = path.find('\\', from);
        const std::string part = path.substr(from, at == std::string::npos ? std::string::npos : at - from);
        key = Child(list, part);
        if (key == nullptr || at == std::string::npos) return key;
        list = key->children;
        from = at + 1;
    }
    return key;
}

OVValuePtr_s* Value(OVRegKey_s* key, const std::string& name) {
    // Values are matched by the name of their newest state. States with a null name are skipped.
    for (OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
        const OVRegValueInfo_s* newest = OVTree::OVFindLastValueInfo(v->history);
        if (newest->name != nullptr && name == newest->name) return v;
    }
    return nullptr;
}

// The number of states recorded in the value's history. Each change seen by a scan appends one.
int States(const OVValuePtr_s* v) { return OVTree::OVCountValueInfo(v->history); }

std::string Data(const OVRegValueInfo_s* s) {
    // Copies dataLength bytes, so binary data and embedded NULs compare intact.
    return std::string(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->dataLength));
}

// What the snapshot procedure does around a later scan that is not capture's
// own: a new instance and the marks of the previous scan cleared.
void ResetMarks(OVRegPtr_s* list) {
    // Shifting changeBits left moves the last scan's flag out of bit 0, so bit 0 reports only the
    // coming scan. Only the newest state of each value has its seen mark cleared.
    for (OVRegPtr_s* cell = list; cell != nullptr; cell = cell->next) {
        OVRegKey_s* k = cell->key;
        k->seen = 0;
        k->added = 0;
        k->filtered = 0;
        k->changeBits <<= 1;
        for (OVValuePtr_s* v = k->values; v != nullptr; v = v->next) OVTree::OVFindLastValueInfo(v->history)->seen = 0;
        ResetMarks(k->children);
    }
}

void LaterScan(OVTree& t) {
    // The instance is bumped before the scan, so states and keys the scan creates carry 1 after a
    // first capture at instance 0. The empty path and null parent start the merge at the HKLM
    // root.
    ++t.m_root.currentInstance;
    ResetMarks(t.m_root.regRoots[OV_HKEY_LOCAL_MACHINE - 1]->children);
    t.OVUpdateSnapShot(HKEY_LOCAL_MACHINE, nullptr, CString(), OV_HKEY_LOCAL_MACHINE);
}

// The engine writes this log into the machine's store folder, workDir().
std::string ErrorLog(const Machine& m) { return Machine::readFile(m.workDir() + "/errorLog.txt"); }

void WriteFilters(const Machine& m, const std::string& text) {
    // Must be written before OVRegCreateFilters reads it, because filters are loaded from this
    // file.
    std::ofstream out(m.workDir() + "/ovRegFilter.ov", std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

TEST(RegistryCapture, FirstScanRecordsKeysValuesOrdinalsAndTheRoot) {
    Machine m;
    const std::string base = kBase;
    // REG_SZ data includes its terminator, so 6 bytes are stored and read back.
    ASSERT_EQ(SetValue(base + "\\Alpha", "text", REG_SZ, std::string("hello\0", 6)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\Alpha", "number", REG_DWORD, Dword(256)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\Alpha", "empty", REG_BINARY, std::string()), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\Alpha\\Deep"), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\beta"), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\Gamma"), ERROR_SUCCESS);

    OVTree tree;
    // No store yet, and no snapshot manager to create the first snapshot.
    ASSERT_EQ(tree.m_errorCode, OVTree::kNoSnapManager) << tree.m_statusText;
    // Starting at 1, the root takes ordinal 2 and leaves the counter at 3.
    tree.m_oid[1] = 1;  // one volume numbered before the roots
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);

    OVRegRoot_s* root = tree.m_root.regRoots[OV_HKEY_LOCAL_MACHINE - 1];
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ordinal, 2);
    EXPECT_EQ(tree.m_oid[1], 3);  // the counter moves twice per root
    EXPECT_EQ(root->rootType, OV_HKEY_LOCAL_MACHINE);
    EXPECT_EQ(root->root, &tree.m_root);
    // subkeyCount of the root equals the length of its direct children list.
    EXPECT_EQ(root->subkeyCount, OVTree::OVNoOfKeysInNextLevel(root->children));

    OVRegKey_s* regcap = Find(tree, kBase);
    ASSERT_NE(regcap, nullptr);
    // Subkeys in enumeration order (case-insensitive name order), ordinals 1..n.
    std::vector<std::string> names;
    int expected = 1;
    for (OVRegPtr_s* cell = regcap->children; cell != nullptr; cell = cell->next) {
        names.push_back(cell->key->name);
        EXPECT_EQ(cell->key->ordinal, expected++);
        EXPECT_EQ(cell->key->parent, regcap);
        EXPECT_EQ(cell->key->parentKind, OV_PARENT_NODE);
        EXPECT_EQ(cell->key->added, 1);
        // createdAt and added both reflect the first scan, whose instance is 0.
        EXPECT_EQ(cell->key->createdAt, 0);
    }
    // Case-insensitive order puts lowercase "beta" between "Alpha" and "Gamma".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
    EXPECT_EQ(regcap->subkeyCount, 3);
    EXPECT_EQ(regcap->hasSubkeys, 1);

    OVRegKey_s* alpha = Find(tree, base + "\\Alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->hasSubkeys, 1);
    ASSERT_NE(Child(alpha->children, "Deep"), nullptr);
    EXPECT_EQ(Child(alpha->children, "Deep")->hasSubkeys, 0);
    // Values in index (creation) order, one added state each.
    std::vector<std::string> valueNames;
    for (OVValuePtr_s* v = alpha->values; v != nullptr; v = v->next) {
        valueNames.push_back(v->history->name);
        EXPECT_EQ(States(v), 1);
        EXPECT_EQ(v->history->changeType, OV_ADDED);
        EXPECT_EQ(v->history->instance, 0);
        // nameLength counts the characters without the terminator.
        EXPECT_EQ(v->history->nameLength, static_cast<int>(std::string(v->history->name).size()));
    }
    EXPECT_EQ(valueNames, (std::vector<std::string>{"text", "number", "empty"}));
    EXPECT_EQ(Data(Value(alpha, "text")->history), std::string("hello\0", 6));
    EXPECT_EQ(Value(alpha, "text")->history->valueType, static_cast<int>(REG_SZ));
    EXPECT_EQ(Data(Value(alpha, "number")->history), Dword(256));
    // A zero-length value keeps a null data pointer rather than an empty buffer.
    EXPECT_EQ(Value(alpha, "empty")->history->dataLength, 0);
    EXPECT_EQ(Value(alpha, "empty")->history->data, nullptr);
    EXPECT_EQ(Find(tree, base + "\\beta")->values, nullptr);

    // The top-level key of the settings lives beside ours with its own ordinal.
    for (OVRegPtr_s* cell = root->children; cell != nullptr; cell = cell->next) {
        // This holds for every top-level key, including the one holding the Machine's settings.
        EXPECT_EQ(cell->key->parentKind, OV_PARENT_ROOT);
        EXPECT_EQ(cell->key->parent, root);
    }
}

TEST(RegistryCapture, LaterScanMergesValueAndKeyChanges) {
    Machine m;
    const std::string base = kBase;
    ASSERT_EQ(SetValue(base + "\\K", "typeOnly", REG_BINARY, Dword(7)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\K", "shorter", REG_BINARY, "abcd"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\K", "same", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\Named", "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\Back", "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);

    OVTree tree;
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    OVRegKey_s* k = Find(tree, base + "\\K");
    OVRegKey_s* named = Find(tree, base + "\\Named");
    OVRegKey_s* back = Find(tree, base + "\\Back");
    ASSERT_TRUE(k != nullptr && named != nullptr && back != nullptr);
    // What the deletion marking of an earlier snapshot left on a key that
    // disappeared then: its mark and a deletion state on its value.
    back->deleted = 1;
    // deleted and deletedAt are set by hand here, since this test runs no earlier deletion
    // marking.
    back->deletedAt = 0;

    // Between the scans: a type change with the same bytes, shorter data with
    // the same leading bytes, a new value, a key renamed only in case.
    ASSERT_EQ(SetValue(base + "\\K", "typeOnly", REG_DWORD, Dword(7)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\K", "shorter", REG_BINARY, "abc"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\K", "fresh", REG_SZ, std::string("n\0", 2)), ERROR_SUCCESS);
    {
        platform::RegKey parent;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_ALL_ACCESS, parent.put()), ERROR_SUCCESS);
        // Named is removed and NAMED created with the same value, so the two keys differ only in
        // the case of the name.
        ASSERT_EQ(RegDeleteKeyA(parent.get(), "Named"), ERROR_SUCCESS);
    }
    ASSERT_EQ(SetValue(base + "\\NAMED", "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);

    LaterScan(tree);

    struct Case {
        const char* value;
        int states;
        int newestType;
        int newestChange;
        std::string newestData;
    };
    // typeOnly keeps its 4 bytes but changes type. "abc" is a prefix of "abcd" yet still counts as
    // a change. same is untouched, and fresh is new. Each change appends one state, while an
    // unchanged or new value keeps a single state.
    const Case cases[] = {
        {"typeOnly", 2, static_cast<int>(REG_DWORD), OV_CHANGED, Dword(7)},
        {"shorter", 2, static_cast<int>(REG_BINARY), OV_CHANGED, "abc"},
        {"same", 1, static_cast<int>(REG_SZ), OV_ADDED, std::string("x\0", 2)},
        {"fresh", 1, static_cast<int>(REG_SZ), OV_ADDED, std::string("n\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        OVValuePtr_s* v = Value(k, c.value);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(States(v), c.states);
        const OVRegValueInfo_s* newest = OVTree::OVFindLastValueInfo(v->history);
        EXPECT_EQ(newest->valueType, c.newestType);
        EXPECT_EQ(newest->changeType, c.newestChange);
        EXPECT_EQ(Data(newest), c.newestData);
        // Every value the scan read is marked seen on its newest state.
        EXPECT_EQ(newest->seen, 1);
    }
    EXPECT_EQ(OVTree::OVFindLastValueInfo(Value(k, "typeOnly")->history)->instance, 1);
    EXPECT_EQ(OVTree::OVFindLastValueInfo(Value(k, "fresh")->history)->instance, 1);
    // The new value is appended after the known ones.
    EXPECT_STREQ(OVTree::OVGetLastValuePtr(k)->history->name, "fresh");
    // Bit 0 is set because K had changes in this scan; ResetMarks shifted the older flag up.
    EXPECT_EQ(k->changeBits & 1, 1);
    EXPECT_EQ(k->seen, 1);

    // Renamed in case only: the old key is not seen, a new key takes the next
    // ordinal and is marked added.
    EXPECT_EQ(named->seen, 0);
    OVRegKey_s* upper = Find(tree, base + "\\NAMED");
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, named);
    EXPECT_EQ(upper->added, 1);
    EXPECT_EQ(upper->seen, 1);
    // createdAt 1 is the instance of this later scan.
    EXPECT_EQ(upper->createdAt, 1);
    int highest = 0;
    for (OVRegPtr_s* cell = Find(tree, kBase)->children; cell != nullptr; cell = cell->next) {
        if (cell->key != upper) highest = std::max(highest, cell->key->ordinal);
    }
    // The new key takes one more than the highest ordinal of its siblings; ordinals are not reused
    // by name.
    EXPECT_EQ(upper->ordinal, highest + 1);
    EXPECT_EQ(Value(upper, "v")->history->seen, 1);

    // Deleted and back: the mark goes, the history stays.
    EXPECT_EQ(back->deleted, 0);
    EXPECT_EQ(back->deletedAt, 0);
    EXPECT_EQ(back->seen, 1);
    EXPECT_EQ(back->createdAt, 0);
    EXPECT_EQ(States(Value(back, "v")), 1);
    // The key coming back clears its deletion mark but does not by itself set the change bit. Its
    // value did not change and keeps one state.
    EXPECT_EQ(back->changeBits & 1, 0);

    // A scan with no change appends nothing.
    LaterScan(tree);
    EXPECT_EQ(States(Value(k, "typeOnly")), 2);
    // The second later scan shifted bit 0 out and found nothing, so the bit stays 0.
    EXPECT_EQ(k->changeBits & 1, 0);
}

TEST(RegistryCapture, ValueWithAnOverlongNameIsLeftOutAndLogged) {
    Machine m;
    const std::string base = kBase;
    const std::string longName(130, 'n');
    // The 130-character name is written first, so it has value index 0 in the log line.
    ASSERT_EQ(SetValue(base + "\\V", longName.c_str(), REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base + "\\V", "ok", REG_DWORD, Dword(2)), ERROR_SUCCESS);
    OVTree tree;
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    OVRegKey_s* v = Find(tree, base + "\\V");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->values, nullptr);
    EXPECT_STREQ(v->values->history->name, "ok");
    // Only "ok" is recorded; the long-named value leaves no cell at all.
    EXPECT_EQ(v->values->next, nullptr);
    const std::string log = ErrorLog(m);
    // The log line names the key path, the value index and the error code.
    EXPECT_NE(log.find("value not recorded, registry path:SOFTWARE\\RegCap\\V value index: 0\n error code: 234 "),
              std::string::npos)
        << log;
}

TEST(RegistryCapture, FiltersStopTheScanBelowMatchingKeysOfTheirRoot) {
    Machine m;
    const std::string base = kBase;
    ASSERT_EQ(MakeKey(base + "\\Classes\\Inner"), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\ClassesX\\Inner"), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\Other\\Inner"), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\Kept\\Inner"), ERROR_SUCCESS);
    const std::string longPattern = std::string("2SOFTWARE\\RegCap\\Kept") + std::string(100, 'z');
    // An invalid first line, a pattern of another root, trailing blanks, and a
    // pattern longer than a cell (its first 79 characters are kept).
    OVTree tree;
    // The first character of each line is the root type. The 'x' line is dropped. Trailing blanks,
    // tab and CR are cut from the second line. The third line is kept but applies to root 1 only.
    // The fourth is cut to 79 characters. That leaves 3 filters, in file order.
    WriteFilters(m, "xSOFTWARE\\RegCap\\Other\n"
                    "2software\\regcap\\CLASSES \t\r\n"
                    "1SOFTWARE\\RegCap\\Other\n" +
                        longPattern + "\n");
    ASSERT_NE(tree.OVRegCreateFilters(), nullptr);
    int count = 0;
    for (OVRegFiltersPtr_s* f = tree.m_regFilters; f != nullptr; f = f->next) ++count;
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(tree.m_regFilters->pattern, "software\\regcap\\CLASSES");
    EXPECT_EQ(tree.m_regFilters->rootType, 2);
    EXPECT_EQ(std::string(tree.m_regFilters->next->next->pattern), longPattern.substr(1, 79));

    // Returns 0 when filtered. The match ignores case and works on prefixes, so "Classes" catches
    // "ClassesX". The same path under root 3 passes, and "Other" has a filter only for root 1.
    EXPECT_EQ(tree.OVRegNotFiltered("SOFTWARE\\RegCap\\ClassesX", 2), 0);
    EXPECT_EQ(tree.OVRegNotFiltered("SOFTWARE\\RegCap\\Classes", 3), 1);
    EXPECT_EQ(tree.OVRegNotFiltered("SOFTWARE\\RegCap\\Other", 2), 1);

    // The cut pattern is "SOFTWARE\RegCap\Kept" (20 characters) plus 59 'z', so it cannot be a
    // prefix of the 20-character path of Kept.
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    for (const char* name : {"Classes", "ClassesX"}) {
        OVRegKey_s* k = Find(tree, base + "\\" + name);
        ASSERT_NE(k, nullptr) << name;
        // Filtered keys are still recorded and marked, but the scan does not go below them.
        EXPECT_EQ(k->filtered, 1) << name;
        EXPECT_EQ(k->children, nullptr) << name;
    }
    EXPECT_NE(Find(tree, base + "\\Other\\Inner"), nullptr);
    EXPECT_NE(Find(tree, base + "\\Kept\\Inner"), nullptr);  // the cut pattern is longer than its path

    // Applied to a tree in memory (as after reading a store): the key found
    // by its path, in any case, loses its subkeys.
    OVTree plain;
    plain.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    ASSERT_NE(Find(plain, base + "\\Classes\\Inner"), nullptr);
    WriteFilters(m, "2SOFTWARE\\REGCAP\\classes\n");
    plain.OVRegCreateFilters();
    // Marks a tree already in memory. ClassesX stays unfiltered here even though the scan above
    // filtered it with a pattern of the same kind.
    plain.OVRegSetFilterFlag(OV_HKEY_LOCAL_MACHINE);
    OVRegKey_s* classes = Find(plain, base + "\\Classes");
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(classes->filtered, 1);
    EXPECT_EQ(classes->children, nullptr);
    EXPECT_EQ(Find(plain, base + "\\ClassesX")->filtered, 0);
}

TEST(RegistryCapture, KeyThatCannotBeOpenedLaterIsLoggedAndKeepsItsSubtreeSeen) {
    Machine m;
    const std::string base = kBase;
    ASSERT_EQ(SetValue(base + "\\Loop\\Sub", "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    OVTree tree;
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    OVRegKey_s* loop = Find(tree, base + "\\Loop");
    ASSERT_NE(loop, nullptr);
    OVRegKey_s* sub = Child(loop->children, "Sub");
    ASSERT_NE(sub, nullptr);

    // Replace the key by a link to itself: enumerated, but never opened.
    {
        platform::RegKey parent;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_ALL_ACCESS, parent.put()), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyA(parent.get(), "Loop\\Sub"), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyA(parent.get(), "Loop"), ERROR_SUCCESS);
        platform::RegKey link;
        // A link key whose SymbolicLinkValue points at its own path. The target is written as
        // UTF-16 by pairing each character with a zero byte.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (base + "\\Loop").c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                                  KEY_ALL_ACCESS, nullptr, link.put(), nullptr),
                  ERROR_SUCCESS);
        std::string target;
        for (char c : std::string("\\Registry\\Machine\\SOFTWARE\\RegCap\\Loop")) target += std::string{c, '\0'};
        ASSERT_EQ(RegSetValueExA(link.get(), "SymbolicLinkValue", 0, REG_LINK,
                                 reinterpret_cast<const BYTE*>(target.data()), static_cast<DWORD>(target.size())),
                  ERROR_SUCCESS);
    }
    platform::RegKey probe;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (base + "\\Loop").c_str(), 0, KEY_READ, probe.put());
    // rc is kept because the expected log text includes it and its message.
    ASSERT_NE(rc, ERROR_SUCCESS);

    LaterScan(tree);
    // The key still enumerates, so it keeps its identity, its ordinal and its added mark of 0.
    EXPECT_EQ(Find(tree, base + "\\Loop"), loop);
    EXPECT_EQ(loop->seen, 1);
    // Its whole subtree is marked seen without being read, so nothing below it is taken as
    // deleted.
    EXPECT_EQ(sub->seen, 1);
    EXPECT_EQ(loop->added, 0);
    // Its values were not read: they stay unseen for the deletion marking.
    EXPECT_EQ(sub->values->history->seen, 0);
    // The expected text must match the log byte for byte, including the message text for rc.
    const std::string expected = "\n error-RegOpenKeyex Regitry path:SOFTWARE\\RegCap\\Loop\n error code: " +
                                 std::to_string(rc) + " " + platform::ErrorMessageText(static_cast<DWORD>(rc));
    EXPECT_NE(ErrorLog(m).find(expected), std::string::npos) << ErrorLog(m);
    // The progress text of the later scan: the root, the path cut after its
    // second component.
    EXPECT_EQ(std::string(tree.m_statusText).rfind(" HKEY_LOCAL_MACHINE\\", 0), 0u) << tree.m_statusText;
}

TEST(RegistryCapture, ManyKeysAndValuesMergeThroughTheIndexes) {
    Machine m;
    const std::string base = std::string(kBase) + "\\Wide";
    {
        platform::RegKey wide;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, wide.put(),
                                  nullptr),
                  ERROR_SUCCESS);
        platform::RegBatch batch(wide.get());
        // 40 subkeys k0..k39 and 40 values v0..v39, with value i holding i.
        for (int i = 0; i < 40; ++i) {
            platform::RegKey k;
            ASSERT_EQ(RegCreateKeyExA(wide.get(), ("k" + std::to_string(i)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, k.put(), nullptr),
                      ERROR_SUCCESS);
            const std::string d = Dword(static_cast<std::uint32_t>(i));
            ASSERT_EQ(RegSetValueExA(wide.get(), ("v" + std::to_string(i)).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(d.data()), 4),
                      ERROR_SUCCESS);
        }
    }
    OVTree tree;
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    // After the first capture, v17 changes, v40 is new and k40 is a new key.
    ASSERT_EQ(SetValue(base, "v17", REG_DWORD, Dword(1000)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(base, "v40", REG_DWORD, Dword(40)), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey(base + "\\k40"), ERROR_SUCCESS);
    LaterScan(tree);
    OVRegKey_s* wide = Find(tree, base);
    ASSERT_NE(wide, nullptr);
    // 41 = the 40 captured keys plus k40.
    EXPECT_EQ(OVTree::OVNoOfKeysInNextLevel(wide->children), 41);
    int valueCells = 0;
    for (OVValuePtr_s* v = wide->values; v != nullptr; v = v->next) {
        ++valueCells;
        EXPECT_EQ(OVTree::OVFindLastValueInfo(v->history)->seen, 1);
    }
    EXPECT_EQ(valueCells, 41);
    EXPECT_EQ(States(Value(wide, "v17")), 2);
    // v16 did not change and keeps its single state, while v17 has two.
    EXPECT_EQ(States(Value(wide, "v16")), 1);
    OVRegKey_s* k40 = Child(wide->children, "k40");
    ASSERT_NE(k40, nullptr);
    // 41 = the highest sibling ordinal (40) plus 1.
    EXPECT_EQ(k40->ordinal, 41);
    EXPECT_EQ(k40->added, 1);
    for (OVRegPtr_s* cell = wide->children; cell != nullptr; cell = cell->next) EXPECT_EQ(cell->key->seen, 1);
}

TEST(RegistryCapture, ValueDataAsText) {
    struct Case {
        int type;
        std::string data;
        const char* text;
    };
    const Case cases[] = {
        {4, Dword(256), "256"},
        {5, Dword(0xFFFFFFFEu), "-2"},
        {7, std::string("a\0b\0\0", 5), "{ \"a\"  \"b\"  }"},
        {3, "\x0a\xff", "0a ff "},
        {11, std::string("\x01\0\0\0\0\0\0\0", 8), "01 00 00 00 00 00 00 00 "},
        {1, std::string("hi\0junk", 7), "hi"},
        {2, "%PATH%", "%PATH%"},
        {6, "target", "target -REGLINK "},
        {0, "x", " "},
        {9, "xyz", " "},
        {1, "", " "},
    };
    for (const Case& c : cases) {
        OVRegValueInfo_s v;
        v.valueType = c.type;
        v.dataLength = static_cast<int>(c.data.size());
        std::vector<std::uint8_t> bytes(c.data.begin(), c.data.end());
        v.data = bytes.empty() ? nullptr : bytes.data();
        // The returned text is allocated with new[] and freed with delete[] below.
        char* text = OVTree::OVGetStringValueData(&v);
        EXPECT_STREQ(text, c.text) << "type " << c.type;
        delete[] text;
        // v.data points into bytes, which the vector owns. It is cleared before v is destroyed.
        v.data = nullptr;
    }
}
