// Registry store: layout byte for byte against a hand-written store, round
// trip, damaged stores refused with the file untouched, the change report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// Tree id used by every fixture here; StorePath embeds it, so the store file is workDir/OVR277.ov.
constexpr int kRootId = 77;

// Little-endian: the lowest byte comes first, so I32(1) is 01 00 00 00, and I32(-1) becomes four
// 0xFF bytes through the unsigned cast.
std::string I32(std::int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}
// Writes one byte; only the low 8 bits of v survive the char cast.
std::string U8(int v) { return std::string(1, static_cast<char>(v)); }
std::string Zero(std::size_t n) { return std::string(n, '\0'); }

// Heap copy that includes the terminator; the built tree structures keep these pointers.
char* Text(const std::string& s) {
    char* out = new char[s.size() + 1];
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// One state of a value's history. A buffer is allocated only for non-empty data, so an empty state
// carries dataLength 0 and no buffer of its own.
OVRegValueInfo_s* State(int instance, int change, int type, const std::string& name, const std::string& data) {
    auto* s = new OVRegValueInfo_s;
    s->instance = instance;
    s->changeType = change;
    s->valueType = type;
    s->name = Text(name);
    s->nameLength = static_cast<int>(name.size());
    s->dataLength = static_cast<int>(data.size());
    if (!data.empty()) {
        s->data = new std::uint8_t[data.size()];
        std::memcpy(s->data, data.data(), data.size());
    }
    return s;
}

// Walks to the end of the list before linking, so keys appear in call order, which is also their
// order in the store. Returns the key so the caller can set its flags.
OVRegKey_s* AddKey(OVRegPtr_s** list, void* parent, short kind, int ordinal, const std::string& name) {
    auto* k = new OVRegKey_s;
    k->ordinal = ordinal;
    k->name = Text(name);
    k->parent = parent;
    k->parentKind = kind;
    auto* cell = new OVRegPtr_s;
    cell->key = k;
    while (*list != nullptr) list = &(*list)->next;
    *list = cell;
    return k;
}

// Appends one whole history chain as the next value of the key, keeping call order.
void AddValue(OVRegKey_s* k, OVRegValueInfo_s* history) {
    auto* cell = new OVValuePtr_s;
    cell->history = history;
    OVValuePtr_s** at = &k->values;
    while (*at != nullptr) at = &(*at)->next;
    *at = cell;
}

// Root header, 24 bytes: ordinal at 0, type at 4, changeBits at 8, a deletions byte padded to 4 at
// 12, total at 16 and key count at 20. The damage cases below patch these offsets.
std::string Root(int ordinal, int type, int changeBits, int deletions, int total, int keys) {
    return I32(ordinal) + I32(type) + I32(changeBits) + U8(deletions) + Zero(3) + I32(total) + I32(keys);
}

std::string Key(int ordinal, int hasSub, const std::string& name, int changeBits, int deleted, int deletedAt,
                int createdAt, int freq, int report, int totalBelow, int values, int subkeys) {
    // A 56-byte key header followed by the name with no terminator. The name length is at offset
    // 8, and the value and subkey counts are the last two fields.
    return I32(ordinal) + U8(hasSub) + Zero(3) + I32(static_cast<int>(name.size())) + Zero(4) + I32(changeBits) +
           U8(deleted) + Zero(3) + I32(deletedAt) + Zero(4) + I32(createdAt) + U8(freq) + Zero(3) + I32(report) +
           I32(totalBelow) + I32(values) + I32(subkeys) + name;
}

std::string StateRec(int instance, int change, int freq, int type, const std::string& name, const std::string& data) {
    // A 24-byte state header with the name length at 16 and the data length at 20, then the name
    // bytes and the data bytes.
    return I32(instance) + I32(change) + U8(freq) + Zero(3) + I32(type) + I32(static_cast<int>(name.size())) +
           I32(static_cast<int>(data.size())) + name + data;
}

void WriteAll(const std::string& path, const std::string& bytes) {
    // Truncates and writes the raw bytes, so a damaged store replaces whatever was there.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class RegistryStoreTest : public ::testing::Test {
protected:
    // With currentInstance 2, ExpectedStore holds the value name only in the instance-2 state. The
    // instance 0 and 1 states are written with a zero name length.
    RegistryStoreTest() : tree(kRootId) { tree.m_root.currentInstance = 2; }

    // Both file names carry 2, which is the type value Root(2, 2, ...) stores for
    // OV_HKEY_LOCAL_MACHINE.
    std::string StorePath() const { return machine.workDir() + "/OVR2" + std::to_string(kRootId) + ".ov"; }
    std::string ReportPath() const { return machine.workDir() + "/RegChange2.txt"; }

    // HKLM: Soft (a value with three states; a deleted subkey Old), Empty.
    void Build(OVTree& t) {
        auto* root = new OVRegRoot_s;
        root->ordinal = 2;
        root->rootType = OV_HKEY_LOCAL_MACHINE;
        root->changeBits = 1;
        root->deletionsFlag = 1;
        // Counts all three keys (Soft, Old, Empty); the report prints it as "number of keys: 3".
        // The stored key count instead counts only the two direct children.
        root->total = 3;
        root->root = &t.m_root;
        // Roots are indexed by type minus one, which is why the tests read regRoots[1].
        t.m_root.regRoots[OV_HKEY_LOCAL_MACHINE - 1] = root;
        soft = AddKey(&root->children, root, OV_PARENT_ROOT, 1, "Soft");
        soft->hasSubkeys = 1;
        soft->changeBits = 3;
        soft->createdAt = 0;
        soft->totalBelow = 1;
        // Stored as 1 in the key record, and a state's OV_ADDED is stored as 2; the expected bytes
        // depend on these encodings.
        soft->reportChangeType = OV_CHANGED;
        OVRegValueInfo_s* h = State(0, OV_ADDED, 4, "v", I32(1));
        h->next = State(1, OV_CHANGED, 4, "v", I32(2));
        // Type 3 data shows in the report as "0a ff" labelled Binary, while type 4 shows as a 32
        // bit number.
        h->next->next = State(2, OV_CHANGED, 3, "v", "\x0a\xff");
        h->next->next->freqChanged = 1;
        AddValue(soft, h);
        // An empty name with empty data exercises zero-length records on both write and read.
        AddValue(soft, State(2, OV_ADDED, 1, "", ""));
        OVRegKey_s* old = AddKey(&soft->children, soft, OV_PARENT_NODE, 4, "Old");
        old->deleted = 1;
        old->deletedAt = 2;
        old->createdAt = 1;
        // The added flag is not part of the key record, so this key's record is all zeros apart
        // from its ordinal and name.
        AddKey(&root->children, root, OV_PARENT_ROOT, 2, "Empty")->added = 1;
    }

    std::string ExpectedStore() const {
        // Depth-first order: each key record, then for each of its values a state count followed
        // by those states, then its subkeys, then its next sibling. For Soft that is 3 states,
        // then 1 state, then Old, then Empty.
        return Root(2, 2, 1, 1, 3, 2) + Key(1, 1, "Soft", 3, 0, 0, 0, 0, 1, 1, 2, 1) + I32(3) +
               StateRec(0, 2, 0, 4, "", I32(1)) + StateRec(1, 1, 0, 4, "", I32(2)) +
               StateRec(2, 1, 1, 3, "v", "\x0a\xff") + I32(1) + StateRec(2, 2, 0, 1, "", "") +
               Key(4, 0, "Old", 0, 1, 2, 1, 0, 0, 0, 0, 0) + Key(2, 0, "Empty", 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }

    Machine machine;
    OVTree tree;
    OVRegKey_s* soft = nullptr;
};

}  // namespace

TEST_F(RegistryStoreTest, StoreMatchesTheLayoutByteForByte) {
    Build(tree);
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1) << tree.m_statusText;
    EXPECT_EQ(Machine::readFile(StorePath()), ExpectedStore());
}

TEST_F(RegistryStoreTest, RootWithoutKeysIsTwentyFourBytes) {
    // A root with no children writes only the 24-byte header, with all other fields zero.
    auto* root = new OVRegRoot_s;
    root->ordinal = 5;
    root->rootType = OV_HKEY_LOCAL_MACHINE;
    tree.m_root.regRoots[1] = root;
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    EXPECT_EQ(Machine::readFile(StorePath()), Root(5, 2, 0, 0, 0, 0));
}

TEST_F(RegistryStoreTest, RoundTripGivesBackKeysAndHistories) {
    Build(tree);
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    OVTree reader(kRootId);
    ASSERT_EQ(reader.OVReadRegTree(OV_HKEY_LOCAL_MACHINE, false), 1) << reader.m_statusText;
    EXPECT_TRUE(reader.m_regTreeLoaded[1]);
    OVRegRoot_s* root = reader.m_root.regRoots[1];
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ordinal, 2);
    EXPECT_EQ(root->total, 3);
    // subkeyCount is rebuilt from the stored count of direct children, which here is Soft and
    // Empty.
    EXPECT_EQ(root->subkeyCount, 2);
    OVRegKey_s* s = root->children->key;
    EXPECT_STREQ(s->name, "Soft");
    EXPECT_EQ(s->changeBits, 3);
    EXPECT_EQ(s->subkeyCount, 1);
    EXPECT_EQ(s->parent, root);
    const OVRegValueInfo_s* h = s->values->history;
    ASSERT_EQ(OVTree::OVCountValueInfo(s->values->history), 3);
    // A state written with a zero name length is read back with a null name rather than an empty
    // string.
    EXPECT_EQ(h->name, nullptr);  // older states come back without a name
    EXPECT_STREQ(h->next->next->name, "v");
    EXPECT_EQ(h->next->next->freqChanged, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h->next->next->data), 2), "\x0a\xff");
    EXPECT_EQ(s->values->next->history->dataLength, 0);
    OVRegKey_s* old = s->children->key;
    EXPECT_EQ(old->deleted, 1);
    EXPECT_EQ(old->deletedAt, 2);
    EXPECT_EQ(old->parent, s);
    EXPECT_EQ(root->children->next->key->added, 0);  // not stored
    // Written again, the store is the same bytes.
    reader.m_root.currentInstance = 2;
    ASSERT_EQ(reader.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    EXPECT_EQ(Machine::readFile(StorePath()), ExpectedStore());
}

TEST_F(RegistryStoreTest, ChangeReportListsChangedAddedAndDeletedKeys) {
    Build(tree);
    // Setting these root flags alongside the tree makes the report show one changed, one added and
    // one deleted key.
    tree.m_root.regRoots[1]->changed = 1;
    tree.m_root.regRoots[1]->added = 1;
    tree.m_root.regRoots[1]->deleted = 1;
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    const std::string report = Machine::readFile(ReportPath());
    // For the changed key, the report shows the instance-1 state as OLD and the instance-2 state
    // as New, and lists the empty value as ADDED.
    const std::string body =
        "\r\nChange report for registry - HKEY_LOCAL_MACHINE\r\nnumber of keys: 3\r\nnumber of keys changed: 1\r\n"
        "number of keys deleted: 1\r\nnumber of keys added: 1\r\n---------------------------------\r\n"
        "Soft\\ is changed\r\r\n "
        "\t\tOLD VALUE:\r\n \t\t\t\tValue name:\t\tv\r\n\t\t\t\tValue data:\t\t2\r\n\t\t\t\tValue data Type\t32 bit number\r\n\r\n"
        "\t\tNew VALUE:\r\n \t\t\t\tValue name:\t\tv\r\n\t\t\t\tValue data:\t\t0a ff \r\n\t\t\t\tValue data Type\tBinary\r\n\r\n"
        "\t\tADDED VALUE:\r\n \t\t\t\tValue name:\t\t\r\n\t\t\t\tValue data:\t\t \r\n\t\t\t\tValue data Type\tString\r\n\r\n"
        "Soft\\Old\\ is deleted\r\r\n "
        "Empty\\ is added\r\r\n ";
    // The header carries the current date, so only its start is checked.
    EXPECT_EQ(report.rfind("\r\n\r\n\r\n Change Report for date: ", 0), 0u);
    const std::size_t dashes = report.find("\r\n----------------------------------------------\r\n\r\n");
    ASSERT_NE(dashes, std::string::npos);
    // 52 is the length of the separator: 2 for the CRLF, 46 dashes, then 4 for two CRLFs.
    // Everything after it is compared exactly.
    EXPECT_EQ(report.substr(dashes + 52), body);
}

TEST_F(RegistryStoreTest, DamagedStoresAreRefusedAndLeftUntouched) {
    const std::string good = ExpectedStore();
    // Soft's name starts right after the 24-byte root and the 56-byte key header. Its second
    // character is overwritten with NUL.
    const std::size_t softName = 24 + 56;
    std::string badName = good;
    badName[softName + 1] = '\0';
    std::string hugeCount = good;
    // Offset 20 is the root's key count, set here to 2^30.
    hugeCount.replace(20, 4, I32(1 << 30));
    std::string negativeData = good;
    // 24 + 60 reaches past Soft's name, 4 more skips the value's state count, and 20 lands on the
    // first state's data length.
    negativeData.replace(24 + 60 + 4 + 20, 4, I32(-1));
    std::string longName = good;
    // Offset 24 + 8 is Soft's name length.
    longName.replace(24 + 8, 4, I32(100000));
    std::string wrongType = good;
    // Offset 4 is the root type, replaced by a different root's type.
    wrongType.replace(4, 4, I32(3));
    std::string deep = Root(1, 2, 0, 0, 1, 1);
    // 60 keys, each the only subkey of the one before, with the last having none.
    for (int d = 0; d < 60; ++d) deep += Key(1, 1, "k", 0, 0, 0, 0, 0, 0, 0, 0, d + 1 < 60 ? 1 : 0);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated root", good.substr(0, 10)},
        {"truncated key", good.substr(0, 60)},
        {"truncated data", good.substr(0, good.size() - 60)},
        {"trailing bytes", good + "x"},
        {"impossible key count", hugeCount},
        {"negative data length", negativeData},
        {"name longer than the file", longName},
        {"NUL inside a key name", badName},
        {"root type of another root", wrongType},
        {"deeper than the tables", deep},
        {"garbage", std::string(300, '\xff')},
    };
    // Each case gets a fresh reader. A refused store must leave no root attached, leave the loaded
    // flag off, set the status text and keep the file bytes as written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(StorePath(), c.bytes);
        OVTree reader(kRootId);
        EXPECT_EQ(reader.OVReadRegTree(OV_HKEY_LOCAL_MACHINE, false), 0);
        EXPECT_STREQ(reader.m_statusText, "damaged registry store");
        EXPECT_EQ(reader.m_root.regRoots[1], nullptr);
        EXPECT_FALSE(reader.m_regTreeLoaded[1]);
        EXPECT_EQ(Machine::readFile(StorePath()), c.bytes);
    }
}

TEST_F(RegistryStoreTest, FailedWriteKeepsThePreviousStore) {
    Build(tree);
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    // A folder where the report's temporary file would go.
    std::filesystem::create_directory(ReportPath() + ".tmp");
    tree.m_root.regRoots[1]->total = 99;
    EXPECT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 0);
    EXPECT_EQ(Machine::readFile(StorePath()), ExpectedStore());
}

// Creates a key path with one binary value, scans the live root, writes it, then releases, reads
// and rewrites. The second store must equal the first byte for byte.
TEST(RegistryStoreScan, ScannedRootRoundTripsThroughItsStore) {
    Machine m;
    platform::RegKey k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k.get(), "x", 0, REG_BINARY, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    OVTree tree(kRootId);
    tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE);
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    const std::string first = Machine::readFile(m.workDir() + "/OVR2" + std::to_string(kRootId) + ".ov");
    tree.OVReleaseRegTree(OV_HKEY_LOCAL_MACHINE);
    ASSERT_EQ(tree.OVReadRegTree(OV_HKEY_LOCAL_MACHINE, false), 1) << tree.m_statusText;
    ASSERT_EQ(tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false), 1);
    EXPECT_EQ(Machine::readFile(m.workDir() + "/OVR2" + std::to_string(kRootId) + ".ov"), first);
}
