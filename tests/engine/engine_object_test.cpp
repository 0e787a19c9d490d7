// Construction of the engine object: settings, directories, the machine
// description record and the error log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "platform/host.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// Reads a little-endian 32-bit value from the four bytes at the offset. The top byte is widened to
// uint32 before its 24-bit shift so it cannot reach an int's sign bit. For example, bytes 0x4D 0 0
// 0 give 77.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Takes a fixed-width text field and keeps what comes before its first NUL. A field with no NUL is
// returned whole, since find gives npos and substr(0, npos) takes everything.
std::string TextAt(const std::string& bytes, std::size_t at, std::size_t field) {
    const std::string f = bytes.substr(at, field);
    return f.substr(0, f.find('\0'));
}

// Objects constructed below have no store and no snapshot manager to create
// the first snapshot, so a usable object answers kNoSnapManager rather than 0.
}  // namespace

// The value written under "Progress Time" before construction is expected back at offset 168 of
// the description record.
TEST(EngineObject, LocalConstructionWorksOutDirectoriesAndWritesTheDescription) {
    Machine m;
    ASSERT_EQ(m.setDword("Progress Time", 77), ERROR_SUCCESS);
    OVTree tree;
    EXPECT_EQ(tree.m_errorCode, OVTree::kNoSnapManager) << tree.m_statusText;

    const std::string host = platform::HostName();
    // In local mode the local and the working directory are the same: the configured work folder
    // joined to the host name by a backslash.
    const std::string expectedLocal = m.work() + "\\" + host;
    EXPECT_EQ(tree.context().localDir, expectedLocal);
    EXPECT_EQ(tree.context().workDir, expectedLocal);
    EXPECT_FALSE(tree.context().networkMode);
    EXPECT_TRUE(std::filesystem::is_directory(m.workDir()));

    // The description: one record of 332 bytes at the documented offsets.
    const std::string record = Machine::readFile(m.workDir() + "/OVComputerInfo.ov");
    // The offsets checked below tile the whole record: a 4-byte serial, an 80-byte host name, an
    // 84-byte address, six 4-byte numbers from 168 to 188, a 128-byte service-pack field from 192,
    // and three 4-byte totals ending at 328 + 4 = 332.
    ASSERT_EQ(record.size(), 332u);
    DWORD serial = 0;
    ASSERT_TRUE(platform::GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(U32At(record, 0), serial);
    // The root identifier carries the same bits as the C: volume serial, read as a signed int.
    EXPECT_EQ(tree.m_root.rootId, static_cast<int>(serial));
    // Each text field keeps one byte for its terminator, so the host name is cut to 79 characters
    // and the service pack to 127.
    EXPECT_EQ(TextAt(record, 4, 80), host.substr(0, 79));
    EXPECT_EQ(TextAt(record, 84, 84), platform::HostIPv4Address());
    EXPECT_EQ(U32At(record, 168), 77u);
    const platform::MachineDescription machine = platform::DescribeMachine();
    EXPECT_EQ(U32At(record, 172), machine.pageSize);
    EXPECT_EQ(U32At(record, 176), machine.processorCount);
    EXPECT_EQ(U32At(record, 180), machine.processorType);
    EXPECT_EQ(U32At(record, 184), machine.osMajor);
    EXPECT_EQ(U32At(record, 188), machine.osMinor);
    EXPECT_EQ(TextAt(record, 192, 128), machine.servicePack.substr(0, 127));
    EXPECT_EQ(U32At(record, 320), machine.totalPhysical);
    EXPECT_EQ(U32At(record, 324), machine.totalVirtual);
    EXPECT_EQ(U32At(record, 328), machine.totalPageFile);
}

// The first object is destroyed in its own scope before the named one is built. The named object
// therefore gets the root identifier from what the first left behind, not from a live object.
TEST(EngineObject, NamedConstructionOfTheLocalMachineReadsItsRootIdBack) {
    Machine m;
    int localRootId = 0;
    {
        OVTree local;
        localRootId = local.m_root.rootId;
    }
    OVTree named(platform::HostName().c_str());
    EXPECT_EQ(named.m_errorCode, OVTree::kNoSnapManager);
    EXPECT_EQ(named.m_root.rootId, localRootId);
}

// With no description record for the named machine, the root identifier falls back to 1.
TEST(EngineObject, NamedConstructionOfAnotherMachineWithoutDescriptionUsesRootIdOne) {
    Machine m;
    OVTree other("someothermachine");
    EXPECT_EQ(other.m_root.rootId, 1);
    // Another machine's object never writes a description of its own.
    EXPECT_FALSE(std::filesystem::exists(m.work() + "/someothermachine/OVComputerInfo.ov"));
}

TEST(EngineObject, RootIdConstructionUsesTheArgument) {
    Machine m;
    // The given identifier is used both as the tree's root identifier and as the first entry of
    // m_oid.
    OVTree tree(-12345);
    EXPECT_EQ(tree.m_root.rootId, -12345);
    EXPECT_EQ(tree.m_oid[0], -12345);
}

TEST(EngineObject, MissingVersionMakesTheObjectUnusable) {
    Machine m;
    ASSERT_EQ(m.deleteValue("SNAPSHOT VERSION"), ERROR_SUCCESS);
    OVTree tree;
    // A missing version makes construction fail with -2 and this status text, instead of stopping
    // at kNoSnapManager.
    EXPECT_EQ(tree.m_errorCode, -2);
    EXPECT_STREQ(tree.m_statusText, "error getting version info from registry");
}

// The value is stored under a mixed-case name and still found. Only the name is upper-cased for
// the match; the version text is kept as written.
TEST(EngineObject, VersionNameIsComparedUpperCased) {
    Machine m;
    ASSERT_EQ(m.deleteValue("SNAPSHOT VERSION"), ERROR_SUCCESS);
    ASSERT_EQ(m.setString("Snapshot Version", "Orvane 1.0"), ERROR_SUCCESS);
    OVTree tree;
    EXPECT_EQ(tree.m_errorCode, OVTree::kNoSnapManager);
    EXPECT_EQ(tree.context().version, "Orvane 1.0");
}

TEST(EngineObject, VersionLongerThanTheStoreFieldIsCutAndLogged) {
    Machine m;
    const std::string longVersion(50, 'v');
    ASSERT_EQ(m.setString("SNAPSHOT VERSION", longVersion), ERROR_SUCCESS);
    OVTree tree;
    EXPECT_EQ(tree.m_errorCode, OVTree::kNoSnapManager);
    // Fifty characters are cut to the first 34 and the cut is reported in the error log. The log
    // is closed before the file is read back.
    EXPECT_EQ(tree.context().version, std::string(34, 'v'));
    tree.OVCloseErrorLog();
    const std::string log = Machine::readFile(m.workDir() + "/errorLog.txt");
    EXPECT_NE(log.find("is longer than 34 characters"), std::string::npos) << log;
}

TEST(EngineObject, OnlyTheFirst23ValuesAreSeen) {
    Machine m(false);
    // 23 values come first; the version is the 24th and so is not seen.
    for (int i = 0; i < 22; ++i) {
        ASSERT_EQ(m.setString(("Filler " + std::to_string(i)).c_str(), "x"), ERROR_SUCCESS);
    }
    ASSERT_EQ(m.setString("Working Directory", m.work()), ERROR_SUCCESS);
    ASSERT_EQ(m.setString("SNAPSHOT VERSION", "Orvane 1.0"), ERROR_SUCCESS);
    OVTree tree;
    // With the version unseen, construction fails just as when it is missing.
    EXPECT_EQ(tree.m_errorCode, -2);
}

TEST(EngineObject, ValuesWhoseDataDoesNotFitAreNotSeen) {
    Machine m(false);
    ASSERT_EQ(m.setString("Working Directory", m.work()), ERROR_SUCCESS);
    ASSERT_EQ(m.setString("SNAPSHOT VERSION", std::string(80, 'v')), ERROR_SUCCESS);  // 81 bytes
    OVTree tree;
    // Eighty characters plus their terminator make the value's data too large, so the version
    // counts as absent and construction fails with -2.
    EXPECT_EQ(tree.m_errorCode, -2);
}

TEST(EngineObject, SnapshotLimitDecoding) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<std::uint8_t> data;
        int expected;
    };
    // The table pins the decoding case by case. Zero keeps the default 4, and results above 32 are
    // cut to 32. The text "5" is read through its first byte, 53, then cut to 32. The two-byte 258
    // case expects 21.
    const Case cases[] = {
        {"DWORD 4", REG_DWORD, {4, 0, 0, 0}, 4},
        {"DWORD 7", REG_DWORD, {7, 0, 0, 0}, 7},
        {"DWORD 12 reads as itself", REG_DWORD, {12, 0, 0, 0}, 12},
        {"DWORD 45 is cut to 32", REG_DWORD, {45, 0, 0, 0}, 32},
        {"text '5' is byte 53, cut to 32", REG_SZ, {'5', 0}, 32},
        {"DWORD 0 keeps the default", REG_DWORD, {0, 0, 0, 0}, 4},
        {"DWORD 0xFFFFFFFF cut to 32", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 32},
        {"DWORD 258 is bytes 2,1", REG_DWORD, {2, 1, 0, 0}, 21},
    };
    for (const Case& c : cases) {
        // A fresh Machine is built for each case, so each object sees only that case's value.
        Machine m;
        ASSERT_EQ(m.setBinary("SNAPSHOTS LIMIT", c.type, c.data), ERROR_SUCCESS);
        OVTree tree;
        EXPECT_EQ(tree.m_snapshotsToKeep, c.expected) << c.what;
    }
    // With no "SNAPSHOTS LIMIT" value at all, the limit is also the default 4.
    Machine m;
    OVTree tree;
    EXPECT_EQ(tree.m_snapshotsToKeep, 4) << "missing value";
}

TEST(EngineObject, ErrorLogHeaderAndCleaningOfTheWorkingDirectory) {
    Machine m;
    {
        // The first object writes a line to its log and is destroyed, so the next object's log
        // must start fresh without it.
        OVTree first;
        first.OVLogError("first object line\n");
    }
    // Leftover reports and logs of an earlier object are removed; other files stay.
    std::filesystem::create_directories(m.workDir());
    // The first two names start with "OV" and end in ".txt" and are expected to go. keep.txt lacks
    // the prefix and OVF1.ov has another extension, so both stay.
    for (const char* name : {"OVC0101011200.txt", "OV5512.txt", "keep.txt", "OVF1.ov"}) {
        std::ofstream(m.workDir() + "/" + name) << "x";
    }
    OVTree tree;
    tree.OVCloseErrorLog();
    EXPECT_FALSE(std::filesystem::exists(m.workDir() + "/OVC0101011200.txt"));
    EXPECT_FALSE(std::filesystem::exists(m.workDir() + "/OV5512.txt"));
    EXPECT_TRUE(std::filesystem::exists(m.workDir() + "/keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(m.workDir() + "/OVF1.ov"));

    const std::string log = Machine::readFile(m.workDir() + "/errorLog.txt");
    EXPECT_EQ(log.find("first object line"), std::string::npos) << "the old log is deleted";
    // The log opens with three blank lines and this header; the rest of the header line is not
    // checked. After it comes only a 46-dash rule and two newlines, so this object logged nothing
    // else.
    const std::string head = "\n\n\n ovTree cpp error log: ";
    ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
    const std::size_t lineEnd = log.find('\n', head.size());
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_EQ(log.substr(lineEnd + 1), std::string(46, '-') + "\n\n");
}

TEST(EngineObject, WorkingDirectoryThatCannotBeCreatedLeavesNoLocalDirectory) {
    Machine m;
    // The configured folder's parent does not exist, so OVGetWorkingDir returns 0 and the reason
    // is left in the status text.
    ASSERT_EQ(m.setString("Working Directory", m.root() + "/does/not/exist"), ERROR_SUCCESS);
    OVTree tree;
    EXPECT_EQ(tree.OVGetWorkingDir(), 0);
    EXPECT_NE(std::string(tree.m_statusText).find("cannot create the working folder"), std::string::npos);
}

TEST(EngineObject, ServerNameWithUnreachableStoreFallsBackToLocal) {
    Machine m;
    // A server name switches on network mode. Since that server cannot be reached, the store is
    // marked unavailable and not writable, and the working directory falls back to the local one.
    ASSERT_EQ(m.setString("Server Name", "nosuchserver"), ERROR_SUCCESS);
    OVTree tree;
    EXPECT_TRUE(tree.context().networkMode);
    EXPECT_TRUE(tree.context().storeUnavailable);
    EXPECT_FALSE(tree.context().storeWritable);
    EXPECT_EQ(tree.context().workDir, tree.context().localDir);
}

TEST(EngineObject, DomainComputerNamesReadTheDescriptionRecords) {
    Machine m;
    // Two records in the file under the working directory itself.
    std::string file(664, '\0');
    std::memcpy(&file[4], "alpha", 5);
    std::memcpy(&file[332 + 4], "beta", 4);
    std::ofstream(m.work() + "/OVComputerInfo.ov", std::ios::binary) << file;
    OVTree tree;
    char name[80] = {};
    // GetDomainCompNames counts records from 1. It returns 1 with the name copied, and 0 for index
    // 0 or an index past the last record.
    EXPECT_EQ(tree.GetDomainCompNames(1, name), 1);
    EXPECT_STREQ(name, "alpha");
    EXPECT_EQ(tree.GetDomainCompNames(2, name), 1);
    EXPECT_STREQ(name, "beta");
    EXPECT_EQ(tree.GetDomainCompNames(3, name), 0);
    EXPECT_EQ(tree.GetDomainCompNames(0, name), 0);
}

TEST(EngineObject, BuildDateHasTheCompilerForm) {
    char text[32] = {};
    // GetSnapcoreBuildDate returns 0 and fills 11 characters with a space at index 3, matching the
    // "Mmm dd yyyy" layout of the standard __DATE__ macro.
    EXPECT_EQ(OVTree::GetSnapcoreBuildDate(text), 0);
    EXPECT_EQ(std::strlen(text), 11u);
    EXPECT_EQ(text[3], ' ');
}
