// The file-tree store: its layout byte for byte, the round trip through the
// reader, the refusal of damaged stores, the change report written beside it
// and the guarantee that a failed write leaves the previous store as it was.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "engine/report_writer.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// The root id names the store file as "OVF<id>.ov" and is written into the header at offset 36.
constexpr int kRootId = 1234;

// One record of a store, laid out by hand at the offsets of the format.
class Record {
public:
    // A record starts as size zero bytes, so any field a test leaves unset is stored as zero, as
    // the writer is expected to leave it.
    explicit Record(std::size_t size) : bytes_(size, '\0') {}
    // Each setter returns the record so that fields can be chained; at() throws on an offset past
    // the end instead of writing beyond the buffer.
    Record& u8(std::size_t at, std::uint8_t v) {
        bytes_.at(at) = static_cast<char>(v);
        return *this;
    }
    // Stores the value little-endian whatever the host order: for 0x01020304 the bytes are 04 03
    // 02 01. Negative values go through their unsigned two's-complement bits.
    Record& i32(std::size_t at, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<char>(u >> (8 * i));
        return *this;
    }
    // The double's bit pattern is copied whole and then laid out little-endian, byte by byte like
    // i32.
    Record& f64(std::size_t at, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes_.at(at + i) = static_cast<char>(bits >> (8 * i));
        return *this;
    }
    // replace writes only the bytes of s and adds no terminator; the byte after the text stays
    // zero from construction, which ends the string unless the text fills its field.
    Record& text(std::size_t at, const std::string& s) {
        bytes_.replace(at, s.size(), s);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The header is 1284 bytes. Byte 0 is the integrity byte, left 0 here. The version starts at 1,
// the root id is at 36, the computer name at 40, the change count at 120 and the volume count at
// 124.
Record Header(const std::string& version, int rootId, const std::string& computer, int changes,
              int volumes) {
    Record h(1284);
    h.text(1, version).i32(36, rootId).text(40, computer).i32(120, changes).i32(124, volumes);
    return h;
}

// A volume record is 32 bytes: ordinal at 0, drive letter at 8, change bits at 12, stored flag at
// 16, total at 20 and the count of top-level nodes at 28.
Record VolumeRec(int ordinal, char letter, int changeBits, int storedFlag, int total, int nodes) {
    Record v(32);
    v.i32(0, ordinal).u8(8, static_cast<std::uint8_t>(letter)).i32(12, changeBits);
    v.u8(16, static_cast<std::uint8_t>(storedFlag)).i32(20, total).i32(28, nodes);
    return v;
}

// A node record is 116 bytes: ordinal at 0, folder flag at 4, name at 8, then the number of states
// at 108 and the number of children at 112, which the reader needs to know how many records
// follow.
Record NodeRec(int ordinal, int folder, const std::string& name, int states, int children) {
    Record n(116);
    n.i32(0, ordinal).i32(4, folder).text(8, name).i32(108, states).i32(112, children);
    return n;
}

// ---- forests built by hand ----

OVVolume_s* NewVolume(OVTree& t, char letter, int ordinal) {
    // The volume is registered in its letter's slot, letter minus 'C', so C lands in slot 0 and E
    // in slot 2; root points back at the tree's root as the reader also sets it.
    auto* v = new OVVolume_s;
    v->driveLetter = letter;
    v->ordinal = ordinal;
    v->root = &t.m_root;
    t.m_root.volumes[letter - 'C'] = v;
    return v;
}

// Walks to the tail of the list and appends there, so children keep the order in which they were
// added, which is the order the store is expected to hold.
OVNode_s* Link(OVFilePtr_s** list, OVNode_s* node) {
    while (*list != nullptr) list = &(*list)->next;
    *list = new OVFilePtr_s;
    (*list)->node = node;
    return node;
}

// This overload hangs a top-level node under a volume and marks its parent as a root; the overload
// below marks a node parent, and the reader must restore the same kind.
OVNode_s* NewNode(OVVolume_s* volume, int ordinal, bool folder, const std::string& name) {
    auto* n = new OVNode_s;
    n->ordinal = ordinal;
    n->isDirectory = folder ? 1 : 0;
    n->name = name;
    n->parent = volume;
    n->parentKind = OV_PARENT_ROOT;
    return Link(&volume->children, n);
}

OVNode_s* NewNode(OVNode_s* parent, int ordinal, bool folder, const std::string& name) {
    auto* n = new OVNode_s;
    n->ordinal = ordinal;
    n->isDirectory = folder ? 1 : 0;
    n->name = name;
    n->parent = parent;
    n->parentKind = OV_PARENT_NODE;
    return Link(&parent->children, n);
}

struct StateSpec {
    int instance;
    int changeType;
    double size;
    const char* version;
    std::int64_t recorded, created, modified, accessed;
    std::uint8_t readOnly, archive, directory, normal;
};

// Each state is appended at the tail of the history, so the oldest state comes first, as the
// reader gives it back.
OVFileInfo_s* NewState(OVNode_s* node, const StateSpec& s) {
    auto* i = new OVFileInfo_s;
    i->instance = s.instance;
    i->changeType = s.changeType;
    i->size = s.size;
    i->version = s.version;
    i->recorded = CTime(s.recorded);
    i->created = CTime(s.created);
    i->modified = CTime(s.modified);
    i->accessed = CTime(s.accessed);
    i->readOnly = s.readOnly;
    i->archive = s.archive;
    i->directory = s.directory;
    i->normal = s.normal;
    OVFileInfo_s** tail = &node->history;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = i;
    return i;
}

// The field order follows StateSpec: instance, change type, size, version, the four times in
// seconds, then the read-only, archive, directory and normal flags.
const StateSpec kDocsState{0, OV_ADDED, 0, " ", 1000, 500, 600, 700, 0, 0, 1, 0};
const StateSpec kAOld{0, OV_ADDED, 100, " ", 1000, 500, 600, 700, 0, 1, 0, 0};
const StateSpec kANew{1, OV_CHANGED, 2048, " ", 2000, 500, 1600, 1700, 1, 1, 0, 0};
const StateSpec kBState{0, OV_ADDED, 5, "1.2.3", 1000, 400, 400, 400, 0, 0, 0, 1};

std::string ReadAll(const std::string& path) { return Machine::readFile(path); }

// Truncating makes the file hold exactly these bytes, so each case replaces whatever an earlier
// write left.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A store as the snapshot leaves it once complete (integrity byte 1). An engine
// object checks the byte at construction and brings back or removes a store
// without it, so readers are constructed over complete stores.
std::string Complete(std::string bytes) {
    // An empty string stays empty, so an empty file can still be written as a damaged store.
    if (!bytes.empty()) bytes[0] = 1;
    return bytes;
}

// True only when every volume slot is null, meaning nothing of a refused store was kept.
bool NoVolumes(const OVTree& t) {
    for (const OVVolume_s* v : t.m_root.volumes) {
        if (v != nullptr) return false;
    }
    return true;
}

class FileStoreTest : public ::testing::Test {
protected:
    // Two change records at times 1000 and 2000 become instances 0 and 1, so every store written
    // here holds a change count of 2 and the current instance is 1.
    FileStoreTest() : tree(kRootId) {
        tree.m_root.computerName = "TESTBOX";
        tree.m_snapTime = CTime(1000);
        tree.OVChangeRecordInsert();
        tree.m_snapTime = CTime(2000);
        tree.OVChangeRecordInsert();
        // These tests hold a file-tree store alone. A backup copy is there
        // already, so that constructing a reader does not try to back up a set
        // whose registry stores are missing (the integrity tests cover that).
        WriteAll(machine.workDir() + "/OVF" + std::to_string(kRootId) + ".ovb", "");
    }

    // The id is passed as text so that a test can name a store whose id is negative.
    std::string StorePath(const std::string& idText = std::to_string(kRootId)) const {
        return machine.workDir() + "/OVF" + idText + ".ov";
    }
    std::string ReportPath() const { return machine.workDir() + "/ChangeReport.txt"; }

    // Volume C: \Docs holding a.txt (two states) and b.txt.
    void BuildSmallForest(OVTree& t) {
        OVVolume_s* c = NewVolume(t, 'C', 1);
        // The volume's change bits, stored flag and total must come back from the store unchanged.
        c->changeBits = 3;
        c->storedFlag = 1;
        c->total = 4;
        docs = NewNode(c, 1, true, "Docs");
        docs->totalBelow = 2;
        docs->added = 1;  // not stored: must come back 0
        NewState(docs, kDocsState);
        a = NewNode(docs, 1, false, "a.txt");
        // The file's change bits, frequency flag and report change type are stored fields and are
        // checked on the round trip.
        a->changeBits = 6;
        a->freqChanged = 1;
        a->reportChangeType = OV_CHANGED;
        NewState(a, kAOld);
        NewState(a, kANew);
        b = NewNode(docs, 2, false, "b.txt");
        b->reportChangeType = OV_DELETED;
        NewState(b, kBState);
        // Six counts per slot: slot 0 is C and slot 2 is E, which holds no volume, so counts are
        // stored even for slots without one.
        t.m_root.volumeCounts[0] = {4, 1, 1, 1, 0, 0};
        t.m_root.volumeCounts[2] = {9, 0, 0, 0, 0, 0};
        t.m_root.regRootCounts[1] = {7, 6, 5, 4, 3, 2};
    }

    // The store of BuildSmallForest, written out by hand.
    static std::string SmallForestBytes() {
        // The store is written in order: header, change times, then each volume record followed
        // depth-first by each node and its states before that node's children.
        Record h = Header(Machine::kVersion, kRootId, "TESTBOX", 2, 1);
        // Volume counts take 24 bytes per slot (six int32 values) from 132: C at 132, E at 132 +
        // 48. The 24 slots end at 708.
        h.i32(132, 4).i32(136, 1).i32(140, 1).i32(144, 1);   // slot C
        h.i32(132 + 2 * 24, 9);                                // slot E
        // Registry counts also take 24 bytes per entry from 708, so regRootCounts[1] starts at
        // 732.
        h.i32(708 + 24, 7).i32(712 + 24, 6).i32(716 + 24, 5);  // registry type 2
        h.i32(720 + 24, 4).i32(724 + 24, 3).i32(728 + 24, 2);
        Record times(16);
        // One 8-byte pair per change, holding its time and its instance number.
        times.i32(0, 1000).i32(4, 0).i32(8, 2000).i32(12, 1);
        // Docs is ordinal 1, a folder, with one state and two children; totalBelow goes at 104,
        // and added has no place in the record.
        Record docsRec = NodeRec(1, 1, "Docs", 1, 2);
        docsRec.i32(104, 2);
        Record docsState(72);
        // A state is 72 bytes: instance at 0, size as a double at 8, version text at 16, recorded
        // time at 48, change type at 52, then created, modified and accessed times and an
        // attribute byte at 68. Docs has size 0, so the size field stays zero.
        docsState.i32(0, 0).text(16, " ").i32(48, 1000).i32(52, 2).i32(56, 500).i32(60, 600).i32(64, 700).u8(68, 0x10);
        Record aRec = NodeRec(1, 0, "a.txt", 2, 0);
        // Change bits go at 92, the frequency flag at 98 and the report change type at 100, stored
        // as 1 for OV_CHANGED.
        aRec.i32(92, 6).u8(98, 1).i32(100, 1);
        Record aOld(72);
        // The attribute byte is the sum of bits: archive alone is 0x20, read-only and archive are
        // 0x21, directory is 0x10 and normal is 0x80. OV_ADDED is stored as 2.
        aOld.i32(0, 0).f64(8, 100).text(16, " ").i32(48, 1000).i32(52, 2).i32(56, 500).i32(60, 600).i32(64, 700).u8(68, 0x20);
        Record aNew(72);
        aNew.i32(0, 1).f64(8, 2048).text(16, " ").i32(48, 2000).i32(52, 1).i32(56, 500).i32(60, 1600).i32(64, 1700).u8(68, 0x21);
        Record bRec = NodeRec(2, 0, "b.txt", 1, 0);
        // b's report change type OV_DELETED is stored as 3.
        bRec.i32(100, 3);
        Record bState(72);
        bState.i32(0, 0).f64(8, 5).text(16, "1.2.3").i32(48, 1000).i32(52, 2).i32(56, 400).i32(60, 400).i32(64, 400).u8(68, 0x80);
        return h.bytes() + times.bytes() + VolumeRec(1, 'C', 3, 1, 4, 1).bytes() + docsRec.bytes() +
               docsState.bytes() + aRec.bytes() + aOld.bytes() + aNew.bytes() + bRec.bytes() + bState.bytes();
    }

    Machine machine;
    OVTree tree;
    OVNode_s* docs = nullptr;
    OVNode_s* a = nullptr;
    OVNode_s* b = nullptr;
};

// ---- writing ----

TEST_F(FileStoreTest, StoreOfASmallForestMatchesTheLayoutByteForByte) {
    BuildSmallForest(tree);
    ASSERT_EQ(tree.OVWriteFileTree(), 1) << tree.m_statusText;

    const std::string expected = SmallForestBytes();
    // 1284 header + 16 times + 32 volume + 3 nodes × 116 + 4 states × 72 = 1968 bytes.
    ASSERT_EQ(expected.size(), 1968u);
    const std::string actual = ReadAll(StorePath());
    ASSERT_EQ(actual.size(), expected.size());
    // The bytes are compared one at a time so that a failure names the first offset that differs
    // instead of dumping both buffers.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(static_cast<int>(static_cast<unsigned char>(actual[i])),
                  static_cast<int>(static_cast<unsigned char>(expected[i])))
            << "first difference at offset " << i;
    }
    // Nothing of the write is left lying about.
    EXPECT_FALSE(std::filesystem::exists(StorePath() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(ReportPath() + ".tmp"));
}

// With no volumes the header holds a volume count of 0 and the store ends right after the 16 bytes
// of change times.
TEST_F(FileStoreTest, EmptyVolumeTableGivesHeaderAndChangeTimesOnly) {
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    Record times(16);
    times.i32(0, 1000).i32(4, 0).i32(8, 2000).i32(12, 1);
    EXPECT_EQ(ReadAll(StorePath()), Header(Machine::kVersion, kRootId, "TESTBOX", 2, 0).bytes() + times.bytes());
}

TEST_F(FileStoreTest, RootIdWithTheTopBitSetNamesTheStoreWithAMinusSign) {
    // 0x80000001 read as a signed int is INT_MIN + 1 = -2147483647, and the store's name carries
    // that signed decimal.
    tree.m_root.rootId = static_cast<int>(0x80000001u);
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    EXPECT_TRUE(std::filesystem::exists(StorePath("-2147483647")));
    // Opening by the minus-signed name and reading the header gives back the same negative id.
    ASSERT_EQ(tree.OVOpenFile("-2147483647"), 1);
    EXPECT_EQ(tree.OVReadTreeHeader(), 1);
    EXPECT_EQ(tree.m_root.rootId, INT_MIN + 1);
}

// ---- reading ----

TEST_F(FileStoreTest, RoundTripGivesBackTheForestWithItsHistories) {
    BuildSmallForest(tree);
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    // The write leaves integrity byte 0; marking the store complete is what lets the reader
    // constructed next accept it.
    ASSERT_EQ(tree.OVUpdateIntegrity(), 1);

    OVTree reader(kRootId);
    // Construction read the header and the change times only.
    EXPECT_EQ(reader.m_root.currentInstance, 1);
    EXPECT_FALSE(reader.m_fileTreeLoaded);
    ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
    ASSERT_EQ(reader.OVReadTree(), 1) << reader.m_statusText;
    EXPECT_TRUE(reader.m_fileTreeLoaded);

    EXPECT_EQ(reader.m_root.computerName, "TESTBOX");
    EXPECT_EQ(reader.m_root.currentInstance, 1);
    ASSERT_NE(reader.OVGetChangeRecord(0), nullptr);
    EXPECT_EQ(reader.OVGetChangeRecord(0)->time, CTime(1000));
    EXPECT_EQ(reader.OVGetChangeRecord(1)->time, CTime(2000));
    EXPECT_EQ(reader.OVGetChangeRecord(2), nullptr);
    EXPECT_EQ(reader.m_root.volumeCounts[0].changed, 1);
    EXPECT_EQ(reader.m_root.volumeCounts[2].total, 9);
    EXPECT_EQ(reader.m_root.regRootCounts[1].deleted, 2);

    const OVVolume_s* c = reader.m_root.volumes[0];
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ordinal, 1);
    EXPECT_EQ(c->driveLetter, 'C');
    EXPECT_EQ(c->changeBits, 3);
    EXPECT_EQ(c->storedFlag, 1);
    EXPECT_EQ(c->total, 4);
    EXPECT_EQ(c->root, &reader.m_root);
    ASSERT_EQ(OVTree::OVNoOfFilesInNextLevel(c->children), 1);

    const OVNode_s* d = c->children->node;
    EXPECT_EQ(d->name, "Docs");
    EXPECT_EQ(d->isDirectory, 1);
    EXPECT_EQ(d->totalBelow, 2);
    // added was 1 when written but has no place in the record, so it comes back 0.
    EXPECT_EQ(d->added, 0);
    EXPECT_EQ(d->parent, c);
    EXPECT_EQ(d->parentKind, OV_PARENT_ROOT);
    ASSERT_EQ(OVTree::OVNoOfFilesInNextLevel(d->children), 2);

    const OVNode_s* ra = d->children->node;
    const OVNode_s* rb = d->children->next->node;
    EXPECT_EQ(ra->name, "a.txt");
    EXPECT_EQ(ra->parent, d);
    EXPECT_EQ(ra->parentKind, OV_PARENT_NODE);
    EXPECT_EQ(ra->changeBits, 6);
    EXPECT_EQ(ra->freqChanged, 1);
    EXPECT_EQ(ra->reportChangeType, OV_CHANGED);
    const OVFileInfo_s* s0 = ra->history;
    ASSERT_NE(s0, nullptr);
    const OVFileInfo_s* s1 = s0->next;
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->next, nullptr);
    EXPECT_EQ(s0->instance, 0);
    EXPECT_EQ(s0->size, 100);
    EXPECT_EQ(s0->archive, 1);
    EXPECT_EQ(s0->readOnly, 0);
    EXPECT_EQ(s1->instance, 1);
    EXPECT_EQ(s1->changeType, OV_CHANGED);
    EXPECT_EQ(s1->size, 2048);
    EXPECT_EQ(s1->version, " ");
    EXPECT_EQ(s1->recorded, CTime(2000));
    EXPECT_EQ(s1->created, CTime(500));
    EXPECT_EQ(s1->modified, CTime(1600));
    EXPECT_EQ(s1->accessed, CTime(1700));
    EXPECT_EQ(s1->readOnly, 1);
    EXPECT_EQ(s1->archive, 1);
    EXPECT_EQ(rb->ordinal, 2);
    EXPECT_EQ(rb->history->version, "1.2.3");
    EXPECT_EQ(rb->history->normal, 1);

    // What comes back writes the same store again (not yet marked complete).
    std::string first = ReadAll(StorePath());
    // The rewrite has not been marked complete, so its byte 0 is 0; clearing the first copy's byte
    // 0 makes the two comparable.
    first[0] = 0;
    ASSERT_EQ(reader.OVWriteFileTree(), 1);
    EXPECT_EQ(ReadAll(StorePath()), first);
}

TEST_F(FileStoreTest, LongNamesAreCutTo79BytesAtACharacterBoundary) {
    // Names are kept to at most 79 bytes and never cut inside a UTF-8 character.
    const std::string e = "\xC3\xA9";  // é, two bytes
    struct Case {
        std::string name;
        std::string stored;
    };
    // After 78 bytes of n, é takes bytes 78 and 79 and the second byte falls past the limit, so é
    // is dropped whole. After 77 n's it takes bytes 77 and 78 and fits in 79.
    const std::vector<Case> cases = {
        {std::string(79, 'n'), std::string(79, 'n')},
        {std::string(81, 'n'), std::string(79, 'n')},
        // é would occupy bytes 78 and 79: it goes whole.
        {std::string(78, 'n') + e + "tail", std::string(78, 'n')},
        {std::string(77, 'n') + e + "tail", std::string(77, 'n') + e},
    };
    OVVolume_s* c = NewVolume(tree, 'C', 1);
    int ordinal = 0;
    // Each case is a top-level node with its ordinal from 1 upward, so the reader's children come
    // back in case order.
    for (const Case& k : cases) NewState(NewNode(c, ++ordinal, false, k.name), kBState);
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    ASSERT_EQ(tree.OVUpdateIntegrity(), 1);

    OVTree reader(kRootId);
    ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
    ASSERT_EQ(reader.OVReadTree(), 1) << reader.m_statusText;
    const OVFilePtr_s* cell = reader.m_root.volumes[0]->children;
    for (const Case& k : cases) {
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->node->name, k.stored) << "name of " << k.name.size() << " bytes";
        cell = cell->next;
    }
}

TEST_F(FileStoreTest, WrongVersionIsRefusedWithItsCodeAndText) {
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    std::string bytes = Complete(ReadAll(StorePath()));
    // Bytes 1 to 3 are the start of the version text just after the integrity byte, which Complete
    // has set to 1.
    bytes.replace(1, 3, "Old");
    WriteAll(StorePath(), bytes);

    OVTree reader(kRootId);  // construction reads the header
    EXPECT_EQ(reader.m_errorCode, -3);
    EXPECT_STREQ(reader.m_statusText, "wrong snapshot version");
    // The object refuses the tree from then on.
    ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
    // The refusal recorded at construction holds: the file opens, but reading the tree fails and
    // loads no volume.
    EXPECT_EQ(reader.OVReadTree(), 0);
    EXPECT_TRUE(NoVolumes(reader));
    EXPECT_EQ(ReadAll(StorePath()), bytes);
}

// Every damaged variant of the small forest's store is refused whole: no
// crash, nothing left of it in memory, the file as it was.
TEST_F(FileStoreTest, DamagedStoresAreRefusedAndLeftUntouched) {
    const std::string good = SmallForestBytes();
    // Offsets in the small forest's store.
    constexpr std::size_t kTimes = 1284, kVolume = 1300, kDocs = 1332, kDocsState = 1448, kLast = 1968;
    // Each damage is built as a function over the store's bytes, so every case starts from a fresh
    // copy of the good store.
    auto cut = [](std::size_t n) { return [n](std::string& s) { s.resize(n); }; };
    auto put32 = [](std::size_t at, std::int32_t v) {
        return [at, v](std::string& s) {
            // Same little-endian layout as Record::i32, applied in place.
            for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
        };
    };
    auto fill = [](std::size_t at, std::size_t n, char c) {
        return [at, n, c](std::string& s) { s.replace(at, n, std::string(n, c)); };
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool headerDamaged;  // the header and change times alone are refused too
    };
    // headerDamaged marks cases whose fault lies within the header and change times. "more volumes
    // than slots" puts 25 where there are 24 slots. "a volume more than the file holds" claims 2
    // volumes where one is stored. "child count one too many" has Docs claim 3 children when only
    // a.txt and b.txt follow before the end. The fills leave a name or version with no zero byte
    // in its field.
    const std::vector<Case> cases = {
        {"empty file", cut(0), true},
        {"one byte", cut(1), true},
        {"header cut short", cut(kTimes - 1), true},
        {"change times cut short", cut(kTimes + 11), true},
        {"no volume record", cut(kVolume), false},
        {"volume record cut short", cut(kVolume + 20), false},
        {"node record cut short", cut(kDocs + 100), false},
        {"state record cut short", cut(kDocsState + 30), false},
        {"last byte missing", cut(kLast - 1), false},
        {"byte beyond the last volume", [](std::string& s) { s.push_back('\0'); }, false},
        {"more volumes than slots", put32(124, 25), true},
        {"a volume more than the file holds", put32(124, 2), false},
        {"negative volume count", put32(124, -1), true},
        {"change count beyond the file", put32(120, INT_MAX), true},
        {"negative change count", put32(120, -2), true},
        {"registry root count out of range", put32(128, 4), true},
        {"top-level node count beyond the file", put32(kVolume + 28, INT_MAX), false},
        {"negative top-level node count", put32(kVolume + 28, -1), false},
        {"state count beyond the file", put32(kDocs + 108, INT_MAX), false},
        {"child count beyond the file", put32(kDocs + 112, 1 << 30), false},
        {"negative child count", put32(kDocs + 112, -5), false},
        {"child count one too many", put32(kDocs + 112, 3), false},
        {"node name without terminator", fill(kDocs + 8, 80, 'x'), false},
        {"state version without terminator", fill(kDocsState + 16, 32, 'v'), false},
        {"computer name without terminator", fill(40, 80, 'n'), true},
        {"drive letter below C", [](std::string& s) { s[kVolume + 8] = 'A'; }, false},
        {"drive letter not a letter", [](std::string& s) { s[kVolume + 8] = '\x01'; }, false},
        {"garbage after the change times",
         [](std::string& s) {
             // A fixed seed makes the garbage the same on every run, so a failure can be repeated.
             std::mt19937 random(7);
             for (std::size_t i = kVolume; i < s.size(); ++i) s[i] = static_cast<char>(random());
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = good;
        k.damage(bytes);
        // The reader is built over the complete good store so construction succeeds; the damaged
        // bytes replace it only afterwards, so the explicit reads are the ones that meet them.
        WriteAll(StorePath(), Complete(good));
        OVTree reader(kRootId);
        EXPECT_EQ(reader.m_errorCode, 0);
        WriteAll(StorePath(), bytes);
        ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
        // A damaged header or change-time block is refused on its own; damage further on passes
        // the header read and is caught by the full read.
        EXPECT_EQ(reader.OVReadTreeHeader(), k.headerDamaged ? 0 : 1);
        ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
        EXPECT_EQ(reader.OVReadTree(), 0);
        EXPECT_STREQ(reader.m_statusText, "damaged snapshot store");
        EXPECT_TRUE(NoVolumes(reader));
        EXPECT_FALSE(reader.m_fileTreeLoaded);
        // A refused store is never rewritten or removed.
        EXPECT_EQ(ReadAll(StorePath()), bytes);
    }
}

TEST_F(FileStoreTest, GarbageFilesAreRefused) {
    // Sizes chosen below, at and above the 1284-byte header.
    for (const std::size_t size : {std::size_t{100}, std::size_t{1284}, std::size_t{5000}}) {
        SCOPED_TRACE(size);
        // Seeding with the size gives each length its own repeatable bytes.
        std::mt19937 random(static_cast<unsigned>(size));
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        // As above: a complete store for construction, then garbage in its place before the read.
        WriteAll(StorePath(), Complete(SmallForestBytes()));
        OVTree reader(kRootId);
        WriteAll(StorePath(), bytes);
        ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
        EXPECT_EQ(reader.OVReadTree(), 0);
        EXPECT_TRUE(NoVolumes(reader));
        EXPECT_EQ(ReadAll(StorePath()), bytes);
    }
}

// A chain of folders from the top level down: 48 of them reach the last entry
// of the per-depth tables (depth 49), one more could not be linked.
TEST_F(FileStoreTest, NodesBeyondTheDepthTablesAreNeitherWrittenNorRead) {
    // The chain store has no change times because its change count is 0. Its one volume has one
    // top-level node, and every node is a folder with one child except the last.
    auto chainStore = [](int length) {
        std::string s = Header(Machine::kVersion, kRootId, "", 0, 1).bytes() + VolumeRec(1, 'C', 0, 0, 0, 1).bytes();
        for (int i = 0; i < length; ++i) s += NodeRec(1, 1, "d", 0, i + 1 < length ? 1 : 0).bytes();
        return s;
    };
    for (const auto& [length, accepted] : std::vector<std::pair<int, bool>>{{48, true}, {49, false}}) {
        SCOPED_TRACE(length);
        WriteAll(StorePath(), Complete(chainStore(length)));
        OVTree reader(kRootId);
        ASSERT_EQ(reader.OVOpenFile(std::to_string(kRootId)), 1);
        EXPECT_EQ(reader.OVReadTree(), accepted ? 1 : 0);
    }

    // The writer refuses the deeper chain rather than store what cannot be read.
    OVNode_s* deepest = NewNode(NewVolume(tree, 'C', 1), 1, true, "d");
    for (int i = 1; i < 48; ++i) deepest = NewNode(deepest, 1, true, "d");
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    const std::string chain48 = ReadAll(StorePath());
    // A 49th folder goes past the depth tables, so the write fails, the 48-deep store stays as it
    // was, and no temporary file remains.
    NewNode(deepest, 1, true, "d");
    EXPECT_EQ(tree.OVWriteFileTree(), 0);
    EXPECT_EQ(ReadAll(StorePath()), chain48);
    EXPECT_FALSE(std::filesystem::exists(StorePath() + ".tmp"));
}

TEST_F(FileStoreTest, OpenAnswersNoWhileTheInstallFlagIsOn) {
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    ASSERT_EQ(tree.OVOpenFile(std::to_string(kRootId)), 1);
    // Once the install flag is set, opening answers 0 even for the store it opened just before, as
    // well as for an id with no store.
    ASSERT_EQ(machine.setDword("Install Flag", 1), ERROR_SUCCESS);
    EXPECT_EQ(tree.OVOpenFile(std::to_string(kRootId)), 0);
    EXPECT_EQ(tree.OVOpenFile("999"), 0);
}

TEST_F(FileStoreTest, VolumeLookupLoadsTheTreeOnDemandAndKeepsTheIdentifier) {
    BuildSmallForest(tree);
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    ASSERT_EQ(tree.OVUpdateIntegrity(), 1);
    OVTree reader(kRootId);
    // m_oid[1] = 1 matches the C volume's ordinal, and the lookup loads the tree on first use; 5
    // matches no volume and 0 gives null. m_oid[2] is left as it was.
    reader.m_oid[1] = 1;
    reader.m_oid[2] = 7;
    const OVVolume_s* c = reader.OVGetVolumePtr();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->driveLetter, 'C');
    EXPECT_TRUE(reader.m_fileTreeLoaded);
    EXPECT_EQ(reader.m_oid[2], 7);
    reader.m_oid[1] = 5;
    EXPECT_EQ(reader.OVGetVolumePtr(), nullptr);
    reader.m_oid[1] = 0;
    EXPECT_EQ(reader.OVGetVolumePtr(), nullptr);
}

// ---- the change report and failed writes ----

TEST(ReportWriter, StoresEveryLineFeedAsCarriageReturnAndLineFeed) {
    // TextMode expands every line feed, even one already after a carriage return, so "\r\n"
    // becomes "\r\r\n". A writer with a null target refuses to write.
    EXPECT_EQ(ReportWriter::TextMode("a\nb"), "a\r\nb");
    EXPECT_EQ(ReportWriter::TextMode(" is changed\r\n "), " is changed\r\r\n ");
    EXPECT_EQ(ReportWriter::TextMode("\n\n"), "\r\n\r\n");
    EXPECT_FALSE(ReportWriter(nullptr).write("x"));
}

TEST_F(FileStoreTest, ChangeReportListsTheNewestChangesInTheReportFormat) {
    BuildSmallForest(tree);
    OVVolume_s* c = tree.m_root.volumes[0];
    // The volume's changed, deleted and added counts of 1 appear under its report head.
    c->changed = 1;
    c->deleted = 1;
    c->added = 1;
    a->changeBits = 7;  // bit 0: changed in the newest snapshot
    // The newer state's create time is moved to 900, so the two columns of the change block show
    // different create times.
    a->history->next->created = CTime(900);
    b->added = 1;
    b->deleted = 1;
    docs->added = 0;
    ASSERT_EQ(tree.OVWriteFileTree(), 1);

    const std::string report = ReadAll(ReportPath());
    // The report opens with three blank lines and the date line, and the per-drive body starts
    // after the dashed rule, which the test uses to skip the date.
    const std::string head = "\r\n\r\n\r\n Change Report for date: ";
    const std::string rule = "\r\n----------------------------------------------\r\n\r\n";
    ASSERT_EQ(report.compare(0, head.size(), head), 0);
    const std::size_t body = report.find(rule);
    ASSERT_NE(body, std::string::npos);

    // Times are formatted as the report formats them, so the expected text does not depend on the
    // time zone.
    auto t = [](std::int64_t s) { return std::string(CTime(s).Format("%B %d,%Y %X")); };
    // For a changed file, the oldest state's values sit in the left column and the newest state's
    // in the right. b is flagged both added and deleted, so it gets both lines.
    const std::string expected =
        "\r\nChange report for drive - C\r\n"
        "total number of files : 4\r\n"
        "number of files changed: 1\r\n"
        "number of files deleted: 1\r\n"
        "number of files added: 1\r\n"
        "---------------------------------\r\n"
        "C:\\Docs\\a.txt is changed\r\r\n "
        "\t\t\t" + t(1000) + "\t\t\t" + t(2000) + "\r\n"
        "\t\t\t_________________________\t\t_________________________\r\n"
        "File Size(Byte):\t 100\t\t\t\t\t\t 2048\r\n"
        "version:\t  \t\t  \r\n"
        "Create Time:\t\t" + t(500) + "\t\t\t" + t(900) + "\r\n"
        "Mod. Time:\t\t" + t(600) + "\t\t\t" + t(1600) + "\r\n"
        "Attr:\t\t\t        \t\t\t\t\tRead Only\r\n"
        "Attr:\t\t\tArchived\t\t\t\t\tArchived\r\n"
        "*: File is deleted and recreated\r\n\r\n"
        "C:\\Docs\\b.txt is added\r\r\n "
        "C:\\Docs\\b.txt is deleted\r\r\n ";
    EXPECT_EQ(report.substr(body + rule.size()), expected);

    // With the switch off only the heads are written.
    tree.context().changeReportSwitch = false;
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    const std::string quiet = ReadAll(ReportPath());
    EXPECT_EQ(quiet.substr(quiet.find(rule) + rule.size()), expected.substr(0, expected.find("C:\\")));
}

TEST_F(FileStoreTest, FailedWritesLeaveThePreviousStoreExactlyAsItWas) {
    BuildSmallForest(tree);
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    const std::string store = ReadAll(StorePath());
    const std::string report = ReadAll(ReportPath());
    a->name = "renamed.txt";

    // A folder where a temporary file must go makes that file impossible to
    // create; a temporary that leads to a full device fails its writes.
    struct Case {
        const char* what;
        std::string path;
        bool full;
    };
    const std::vector<Case> cases = {
        {"report cannot be created", ReportPath() + ".tmp", false},
        {"store cannot be created", StorePath() + ".tmp", false},
        {"store device full", StorePath() + ".tmp", true},
        {"report device full", ReportPath() + ".tmp", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.full) {
            std::filesystem::create_symlink("/dev/full", k.path);
        } else {
            std::filesystem::create_directory(k.path);
        }
        // Each failure leaves both the store and the report exactly as the last good write left
        // them.
        EXPECT_EQ(tree.OVWriteFileTree(), 0);
        EXPECT_EQ(ReadAll(StorePath()), store);
        EXPECT_EQ(ReadAll(ReportPath()), report);
        // Removing the obstacle leaves the next case a clean start, and no temporary may remain
        // after the failed write.
        std::filesystem::remove(k.path);
        EXPECT_FALSE(std::filesystem::exists(StorePath() + ".tmp"));
        EXPECT_FALSE(std::filesystem::exists(ReportPath() + ".tmp"));
    }
    // With every obstacle gone the same tree writes again, and the store now differs because a.txt
    // was renamed.
    ASSERT_EQ(tree.OVWriteFileTree(), 1);
    EXPECT_NE(ReadAll(StorePath()), store);
}

// ---- change records and release ----

TEST_F(FileStoreTest, InstancesAreNumberedFromZeroInSnapshotOrder) {
    // The constructor's two records gave instances 0 and 1; the next one inserted takes 2 and
    // becomes the current instance.
    EXPECT_EQ(tree.m_root.currentInstance, 1);
    tree.m_snapTime = CTime(3000);
    const ovChangeRecord_s* r = tree.OVChangeRecordInsert();
    EXPECT_EQ(r->instance, 2);
    EXPECT_EQ(tree.m_root.currentInstance, 2);
    EXPECT_EQ(tree.OVGetChangeRecord(2), r);
    EXPECT_EQ(tree.OVGetChangeRecord(0)->next->instance, 1);
    tree.OVReleaseChangeRecords();
    // Once every change record is released, numbering starts again from 0.
    EXPECT_EQ(tree.OVChangeRecordInsert()->instance, 0);
}

TEST_F(FileStoreTest, ReleasingAFoundNodeUnlinksItAndFreesItsSubtree) {
    BuildSmallForest(tree);
    NewState(NewNode(a, 1, false, "below"), kBState);
    // The found pair names a.txt and its parent Docs. Releasing it unlinks a.txt from Docs's
    // children and frees a.txt together with the node below it, leaving b.txt as the only child.
    OVMeAndParent found;
    found.parentNode = docs;
    found.me = a;
    tree.OVReleaseTree(&found);
    ASSERT_NE(docs->children, nullptr);
    EXPECT_EQ(docs->children->node, b);
    EXPECT_EQ(docs->children->next, nullptr);
    // The rest goes with the object; the sanitizer reports anything left.
}

}  // namespace
