// Change reports: the machine report and the subtree report of a small forest
// built by hand with known times, compared byte for byte with the texts written
// out here; the report of a machine after real snapshots, written when its
// change view is prepared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "platform/files.h"
#include "tests/engine/hand_forest.h"
#include "tests/engine/snapshot_support.h"

namespace {

using hand_forest::HandForest;
using testing_machine::Machine;

// Times used below, in UTC (the fixture runs in UTC).
constexpr std::int64_t kSnap0 = 978307200;         // January 01,2001 00:00:00
// 978393600 is one day (86400 s) after kSnap0, and 3723 = 3600 + 120 + 3 adds the 01:02:03 shown
// in every expected header.
constexpr std::int64_t kSnap1 = 978393600 + 3723;  // January 02,2001 01:02:03

// The report's bytes for a text: every line feed stored as CR LF.
std::string Crlf(const std::string& text) {
    // Each '\n' gets a '\r' in front, including one already preceded by '\r', so "\r\n" in a text
    // becomes "\r\r\n", the form the item lines below are matched in.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Keeps the process in UTC for the test, so that report times are fixed texts.
class UtcZone {
public:
    // The old TZ is saved before it is overwritten, and tzset makes the C library's time
    // conversions use UTC at once.
    UtcZone() {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Restores the saved zone, or removes TZ if it was unset before, and calls tzset again so
    // later tests see the old zone.
    ~UtcZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was unset, which is different from TZ set to an empty string.
    std::optional<std::string> old_;
};

// Replaces a value record's data with a copy of `bytes` made with new[]. Any earlier buffer is
// freed first, so calling it twice on one record does not leak.
void SetData(OVRegValueInfo_s* v, int type, std::vector<std::uint8_t> bytes) {
    delete[] v->data;
    v->valueType = type;
    v->dataLength = static_cast<int>(bytes.size());
    v->data = nullptr;
    // Empty input leaves data null with length 0, the form given to Gone's deleted entry.
    if (bytes.empty()) return;
    v->data = new std::uint8_t[bytes.size()];
    std::memcpy(v->data, bytes.data(), bytes.size());
}

// Fills one file history entry from epoch seconds. Archive is always set, so both columns of the
// expected Attr line read "Archived".
void SetFile(OVFileInfo_s* s, double size, const char* version, std::int64_t recorded, std::int64_t created,
             std::int64_t modified, bool readOnly) {
    s->size = size;
    s->version = version;
    s->recorded = CTime(recorded);
    s->created = CTime(created);
    s->modified = CTime(modified);
    s->readOnly = readOnly ? 1 : 0;
    s->archive = 1;
}

// The header every report of pair (0, 1) starts with. The spacing ("start time-" but "end time- ")
// is matched exactly.
const char* const kHead =
    "\n\n\n Change Report between start time-January 01,2001 00:00:00 and end time- January 02,2001 01:02:03\n"
    " Computer: BOX\n"
    "----------------------------------------------\n\n";

// Snapshot 0 and 1 of drive C and HKEY_LOCAL_MACHINE:
//   C:\WINDOWS\WIN.INI  changed: bigger, recreated, read-only only now
//   C:\WINDOWS\NEW.DLL  added
//   C:\OLD.TXT          deleted
//   Software\Acme       values Count (1 -> 256), List added, Gone deleted
//   Software\New        added, with Bin (0A FF) and a value of a 300-character name
class ChangeReportTest : public ::testing::Test {
protected:
    // Builds a two-record history compared from 0 to 1. Then it marks the forest, so each test
    // starts from finished report flags and counts.
    void SetUp() override {
        t_.m_root.computerName = "BOX";
        // Earlier records are released before the list is replaced, so it holds exactly records 0
        // and 1.
        t_.OVReleaseChangeRecords();
        // The second record is made first because the first one links to it.
        auto* second = new ovChangeRecord_s{1, CTime(kSnap1), nullptr};
        t_.m_root.changeRecords = new ovChangeRecord_s{0, CTime(kSnap0), second};
        t_.m_root.currentInstance = 1;
        t_.m_compareFrom = 0;
        t_.m_compareTo = 1;

        OVVolume_s* c = f_.Volume('C', 1);
        OVNode_s* windows = f_.Node(c, "WINDOWS", 1, {{0, OV_ADDED}}, true);
        OVNode_s* ini = f_.Node(windows, "WIN.INI", 1, {{0, OV_ADDED}, {1, OV_CHANGED}});
        // The creation times differ between the two entries (the second is kSnap0 + 60, shown as
        // 00:01:00). This is the case the expected "deleted and recreated" line comes from.
        SetFile(ini->history, 10, "1.0", kSnap0, 946684800, 946771200, false);
        SetFile(ini->history->next, 12, "1.1", kSnap1, kSnap0 + 60, 978393600, true);
        f_.Node(windows, "NEW.DLL", 2, {{1, OV_ADDED}});
        f_.Node(c, "OLD.TXT", 2, {{0, OV_ADDED}, {1, OV_DELETED}});

        // These totals are printed as they stand: 5 in the drive report and 2 in the WINDOWS
        // subtree report.
        c->total = 5;
        windows->totalBelow = 2;

        OVRegRoot_s* hklm = f_.Root(OV_HKEY_LOCAL_MACHINE, 2);
        OVRegKey_s* software = f_.Key(hklm, "Software", 1);
        OVRegKey_s* acme = f_.Key(software, "Acme", 1);
        OVValuePtr_s* count = f_.Value(acme, "Count", {{0, OV_ADDED}, {1, OV_CHANGED}});
        // Little-endian DWORDs: {1,0,0,0} is 1 and {0,1,0,0} is 256, the OLD and New data in
        // kAcmeValues.
        SetData(count->history, REG_DWORD, {1, 0, 0, 0});
        SetData(count->history->next, REG_DWORD, {0, 1, 0, 0});
        // Two NUL-terminated strings and a closing NUL, shown as { "a"  "b"  }.
        SetData(f_.Value(acme, "List", {{1, OV_ADDED}})->history, REG_MULTI_SZ, {'a', 0, 'b', 0, 0});
        OVValuePtr_s* gone = f_.Value(acme, "Gone", {{0, OV_ADDED}, {1, OV_DELETED}});
        SetData(gone->history->next, 0, {});
        OVRegKey_s* added = f_.Key(software, "New", 2, 1);
        SetData(f_.Value(added, "Bin", {{1, OV_ADDED}})->history, REG_BINARY, {0x0A, 0xFF});
        // The 300-character name appears cut to 128 characters in kNewValues.
        SetData(f_.Value(added, std::string(300, 'N').c_str(), {{1, OV_ADDED}})->history, REG_SZ, {'x', 0});
        // Totals are the snapshot's counts, which these reports only show.
        hklm->total = 3;
        software->totalBelow = 2;

        Mark();
        // What the root level of a view notes, and a file tree that counts as
        // loaded, so that identifiers resolve against the forest above.
        t_.m_volumeIds[0] = 1;
        t_.m_regRootIds[OV_HKEY_LOCAL_MACHINE - 1] = 2;
        t_.m_fileTreeLoaded = true;
    }

    // For the file forest and then HKEY_LOCAL_MACHINE, the flags are set, propagated and then
    // counted. This gives the changed/deleted/added counts printed in the headers.
    void Mark() {
        t_.OVSetRptFlags();
        t_.OVPropagateRptFlags();
        t_.OVGetFileRptChangeCount();
        t_.OVSetRegRptFlags(OV_HKEY_LOCAL_MACHINE);
        t_.OVPropagateRegRptFlags(OV_HKEY_LOCAL_MACHINE);
        t_.OVGetRegRptChangeCount(OV_HKEY_LOCAL_MACHINE);
    }

    // Prefixes the tree's root id; with a root id of 5, Id("1.1") is "5.1.1".
    std::string Id(const std::string& rest) const { return std::to_string(t_.m_root.rootId) + "." + rest; }
    static std::string Read(const std::string& winPath) { return Machine::readFile(platform::HostPath(winPath)); }

    // Declared first, so UTC is in force before the tree is built and stays until every other
    // member is destroyed.
    UtcZone utc_;
    Machine m_;
    OVTree t_;
    // Declared after t_ because it is built from a reference to it.
    HandForest f_{t_};
};

// The blank eight-space column is the read-only attribute of snapshot 0, and "Read Only" is the
// attribute of snapshot 1.
const std::string kIniBlock =
    "\t\t\tJanuary 01,2001 00:00:00\t\t\tJanuary 02,2001 01:02:03\n"
    "\t\t\t_________________________\t\t_________________________\n"
    "File Size(Byte):\t 10\t\t\t\t\t\t 12\n"
    "version:\t 1.0\t\t 1.1\n"
    "Create Time:\t\tJanuary 01,2000 00:00:00\t\t\tJanuary 01,2001 00:01:00\n"
    "Mod. Time:\t\tJanuary 02,2000 00:00:00\t\t\tJanuary 02,2001 00:00:00\n"
    "Attr:\t\t\t        \t\t\t\t\tRead Only\n"
    "Attr:\t\t\tArchived\t\t\t\t\tArchived\n"
    "*: File is deleted and recreated\n\n";

// The entries of WINDOWS come before OLD.TXT, which sits directly under the volume.
const std::string kFileLines = "C:\\WINDOWS\\WIN.INI is changed\r\n " + kIniBlock +
                               "C:\\WINDOWS\\NEW.DLL is added\r\n "
                               "C:\\OLD.TXT is deleted\r\n ";

// Lines end in '\n' here; Crlf turns them into the stored CR LF.
std::string ValueBlock(const char* title, const std::string& name, const char* data, const char* type) {
    return std::string("\t\t") + title + ":\n \t\t\t\tValue name:\t\t" + name + "\n\t\t\t\tValue data:\t\t" + data +
           "\n\t\t\t\tValue data Type\t" + type + "\n\n";
}

// A deleted value shows data " " and an empty type.
const std::string kAcmeValues = ValueBlock("OLD VALUE", "Count", "1", "32 bit number") +
                                ValueBlock("New VALUE", "Count", "256", "32 bit number") +
                                ValueBlock("ADDED VALUE", "List", "{ \"a\"  \"b\"  }", "Multiple Unicode strings") +
                                ValueBlock("DELETED VALUE", "Gone", " ", "");
const std::string kNewValues = ValueBlock("ADDED VALUE", "Bin", "0a ff ", "Binary") +
                               ValueBlock("ADDED VALUE", std::string(128, 'N'), "x", "String");

TEST_F(ChangeReportTest, MachineReportListsEveryVolumeAndRootByteForByte) {
    ASSERT_EQ(t_.OVGenerateChangeReport(), 1);
    const std::string path = t_.m_reportPath;
    const std::string name = path.substr(path.find_last_of('\\') + 1);
    // "OVC" + month, day, year, hour, minute of now + ".txt".
    ASSERT_EQ(name.size(), 17u) << name;
    EXPECT_EQ(name.substr(0, 3), "OVC");
    EXPECT_EQ(name.substr(13), ".txt");
    EXPECT_EQ(name.find_first_not_of("0123456789", 3), 13u);
    // The report is written directly in the work directory.
    EXPECT_EQ(path.substr(0, path.size() - name.size() - 1), t_.context().workDir);

    const std::string expected = std::string(kHead) +
                                 "\nChange report for drive - C\n"
                                 "total number of files : 5\n"
                                 "number of files changed: 1\n"
                                 "number of files deleted: 1\n"
                                 "number of files added: 1\n"
                                 "---------------------------------\n" +
                                 kFileLines +
                                 "\nChange report for registry - HKEY_LOCAL_MACHINE\n"
                                 "number of keys: 3\n"
                                 "number of keys changed: 1\n"
                                 "number of keys deleted: 0\n"
                                 "number of keys added: 1\n"
                                 "---------------------------------\n"
                                 "Software\\Acme\\ is changed\r\n " +
                                 kAcmeValues + "Software\\New\\ is added\r\n " + kNewValues;
    const std::string bytes = Read(path);
    // Crlf also doubles the CR of the "\r\n" item lines, giving "\r\r\n", which the next check
    // confirms.
    EXPECT_EQ(bytes, Crlf(expected));
    // The CR LF of the item lines is stored with one more CR.
    EXPECT_NE(bytes.find("WIN.INI is changed\r\r\n \t\t\t"), std::string::npos);
}

TEST_F(ChangeReportTest, HeadsWithoutChangesOrWithoutARecord) {
    struct Case {
        int from, to;
        std::string expected;
    };
    const Case cases[] = {
        // After the first snapshot the pair is (-1, 0).
        {-1, 0,
         "\n\n\n Change Report between start time-January 01,2001 00:00:00 and end time- January 01,2001 "
         "00:00:00\n Computer: BOX\n----------------------------------------------\n\n\nTHERE ARE NO CHANGES\n"},
        {7, 7,
         "\n\n\n Change Report between start time-instance 7 (no record) and end time- instance 7 (no record)\n"
         " Computer: BOX\n----------------------------------------------\n\n\nTHERE ARE NO CHANGES\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        t_.m_compareFrom = c.from;
        t_.m_compareTo = c.to;
        ASSERT_EQ(t_.OVGenerateChangeReport(), 1);
        EXPECT_EQ(Read(t_.m_reportPath), Crlf(c.expected));
    }
}

TEST_F(ChangeReportTest, LongComputerNameIsCutTo79) {
    t_.m_root.computerName = std::string(100, 'K');
    // The pair (1, 1) has no changes; only the header line is checked.
    t_.m_compareFrom = 1;
    ASSERT_EQ(t_.OVGenerateChangeReport(), 1);
    // Exactly 79 K's followed by CR LF shows that the rest of the 100-character name was dropped.
    EXPECT_NE(Read(t_.m_reportPath).find(" Computer: " + std::string(79, 'K') + "\r\n---"), std::string::npos);
}

// For an older pair a changed key lists only the values changed in the newest
// snapshot: Acme's values all changed in snapshot 1, which is no longer newest.
TEST_F(ChangeReportTest, OlderPairListsNoValueBlocksOfOlderChanges) {
    // A third record makes snapshot 2 newest while the pair stays (0, 1).
    t_.m_root.changeRecords->next->next = new ovChangeRecord_s{2, CTime(kSnap1 + 86400), nullptr};
    t_.m_root.currentInstance = 2;
    ASSERT_EQ(t_.OVGenerateChangeReport(), 1);
    const std::string bytes = Read(t_.m_reportPath);
    EXPECT_NE(bytes.find("Software\\Acme\\ is changed\r\r\n Software\\New\\ is added"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("OLD VALUE"), std::string::npos);
    // An added key still lists every value.
    EXPECT_NE(bytes.find("Software\\New\\ is added\r\r\n " + Crlf(kNewValues)), std::string::npos);
}

TEST_F(ChangeReportTest, SubtreeReportsOfAFolderAKeyAVolumeAndARoot) {
    const std::string rootId = std::to_string(t_.m_root.rootId);
    struct Case {
        std::string oid, body;
    };
    const Case cases[] = {
        {"1.1",
         "\nChange report for  -  C:\\WINDOWS\n"
         "total number of files : 2\n"
         "number of files changed: 1\n"
         "number of files deleted: 0\n"
         "number of files added: 1\n"
         "---------------------------------\n"
         "C:\\WINDOWS\\WIN.INI is changed\r\n " +
             kIniBlock + "C:\\WINDOWS\\NEW.DLL is added\r\n "},
        {"2.1",
         "\nChange report for  -  HKEY_LOCAL_MACHINE\\Software\n"
         "total number of files : 2\n"
         "number of files changed: 1\n"
         "number of files deleted: 0\n"
         "number of files added: 1\n"
         "---------------------------------\n"
         "HKEY_LOCAL_MACHINE\\Software\\Acme is changed\r\n " +
             kAcmeValues + "HKEY_LOCAL_MACHINE\\Software\\New is added\r\n " + kNewValues},
        {"1",
         "\nChange report for drive - C\ntotal number of files : 5\nnumber of files changed: 1\n"
         "number of files deleted: 1\nnumber of files added: 1\n---------------------------------\n" +
             kFileLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        // The returned path is a char array the test owns and frees with delete[].
        std::unique_ptr<char[]> path(t_.OVGenerateChangeReport(CString(Id(c.oid))));
        ASSERT_NE(path, nullptr);
        // The file is "OV" plus the root id and the identifier's digits without dots; with root id
        // 5, "1.1" gives OV511.txt.
        std::string noDots = rootId;
        for (char ch : c.oid) {
            if (ch != '.') noDots += ch;
        }
        EXPECT_EQ(std::string(path.get()), t_.context().workDir + "\\OV" + noDots + ".txt");
        EXPECT_EQ(Read(path.get()), Crlf(kHead + c.body));
    }
    // A registry root uses the machine report's "registry -" heading, not the subtree form.
    std::unique_ptr<char[]> root(t_.OVGenerateChangeReport(CString(Id("2"))));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(Read(root.get()).find("Change report for registry - HKEY_LOCAL_MACHINE\r\n"), std::string::npos);
}

TEST_F(ChangeReportTest, IdentifiersThatNameNothingGiveNullAndNoFile) {
    const std::string rootId = std::to_string(t_.m_root.rootId);
    for (const std::string& oid :
         {std::string(), rootId, Id("9"), Id("1.9"), Id("1.1.1.1"), Id("2.1.1.1.1"), std::string("abc"),
          std::string(".."), Id("1.x"), Id("-1.1"), Id(std::string(400, '1')), Id(std::string(300, '.'))}) {
        SCOPED_TRACE(oid);
        EXPECT_EQ(t_.OVGenerateChangeReport(CString(oid)), nullptr);
    }
    std::size_t reports = 0;
    // Counts files whose name starts with "OV" and ends in ".txt"; none may have been left by the
    // failed calls.
    for (const auto& entry : std::filesystem::directory_iterator(m_.workDir())) {
        reports += entry.path().filename().string().rfind("OV", 0) == 0 &&
                   entry.path().extension() == ".txt";
    }
    EXPECT_EQ(reports, 0u);
}

TEST_F(ChangeReportTest, ReportThatCannotBeOpenedFails) {
    // A directory on an unreachable drive, so opening the report fails.
    t_.context().workDir = "Q:\\nowhere";
    // The machine report signals failure with 0 and the subtree report with null.
    EXPECT_EQ(t_.OVGenerateChangeReport(), 0);
    EXPECT_EQ(t_.OVGenerateChangeReport(CString(Id("1.1"))), nullptr);
    // The stream is free again for the next report.
    EXPECT_EQ(t_.context().reportFile, nullptr);
}

// Real snapshots of a machine: preparing the change view writes the machine
// report of the newest pair.
TEST(ChangeReportOfSnapshots, ChangeViewWritesTheMachineReport) {
    Machine m;
    testing_snapshot::Populate(m);
    {
        // The first tree is kept in its own scope, so it is gone before ChangeSome alters the
        // machine.
        OVTree creator(true);
        ASSERT_EQ(creator.m_errorCode, 0) << creator.m_statusText;
    }
    testing_snapshot::ChangeSome(m);
    {
        OVTree t;
        // A second snapshot is taken after the changes, so the newest pair covers exactly
        // ChangeSome's edits.
        ASSERT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone);
    }
    OVTree viewer;
    ASSERT_EQ(viewer.m_errorCode, 0);
    viewer.OVInitializeChangeView();
    // Preparing the change view must leave a report path behind.
    ASSERT_NE(viewer.m_reportPath[0], '\0');
    const std::string bytes = Machine::readFile(platform::HostPath(viewer.m_reportPath));
    // Item lines appear with the doubled CR seen in the hand-built reports.
    for (const char* line : {"C:\\windows\\system32\\drivers\\etc\\hosts is changed\r\r\n \t\t\t",
                             "C:\\Program Files\\Tool\\plugin.dll is added\r\r\n ", "C:\\data\\old.txt is deleted\r\r\n ",
                             "SOFTWARE\\Acme\\Tool\\ is changed\r\r\n \t\tOLD VALUE:\r\n \t\t\t\tValue name:\t\tPath\r\n"
                             "\t\t\t\tValue data:\t\tC:\\Program Files\\Tool\r\n",
                             ".Default\\Software\\Acme\\New\\ is added\r\r\n \t\tADDED VALUE:\r\n"}) {
        EXPECT_NE(bytes.find(line), std::string::npos) << line << "\n" << bytes;
    }
    // win.ini is not changed by ChangeSome, so it must not be listed.
    EXPECT_EQ(bytes.find("win.ini"), std::string::npos);
}

}  // namespace
