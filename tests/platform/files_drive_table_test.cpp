// The drive table from a dosdevices/ folder and from mount-table text, and the
// path translation that rests on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/platform/files_test_support.h"

namespace {

using orvane_test::Link;
using orvane_test::ScopedEnv;
using orvane_test::TempDir;
using platform::DriveEntry;
using platform::DriveTable;

std::string Letters(const DriveTable& t) {
    std::string s;
    for (const DriveEntry& d : t.drives()) s += d.letter;
    return s;
}

bool AnyProblemMentions(const DriveTable& t, const std::string& word) {
    return std::any_of(t.problems().begin(), t.problems().end(),
                       [&](const std::string& p) { return p.find(word) != std::string::npos; });
}

// The mount lines are in mount order with ids out of order, and the expected letters follow the
// line order. /proc, /dev/shm, /sys, /run/user/1000 and the squashfs loop mount get no letter.
// /again repeats the root's device 250:0 and gets none either. The rest take D onward in order,
// and the octal escape \040 in /srv/my\040disk is expected to come back as a space.
TEST(DriveTableMountInfo, RootIsCThenBlockAndNetworkMountsInMountOrder) {
    // Lines in mount order; ids deliberately out of order. Device numbers are
    // ones no test machine has, so no sysfs "removable" flag applies.
    const std::string text =
        "27 1 250:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "25 27 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "26 27 0:24 / /sys rw - sysfs sysfs rw\n"
        "90 27 250:16 / /data rw master:3 - ext4 /dev/vdb rw\n"
        "41 27 0:50 / /mnt/share rw - nfs4 server:/export rw,vers=4.2\n"
        "42 27 250:32 / /srv/my\\040disk rw - xfs /dev/vdc rw\n"
        "43 27 250:0 / /again rw - ext4 /dev/vda rw\n"
        "44 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "45 27 0:51 / /media/cd ro - iso9660 /dev/sr0 ro\n"
        "46 27 0:52 / /home/u/remote rw - fuse.sshfs u@host:/ rw\n"
        "47 27 0:53 / /run/user/1000 rw - tmpfs tmpfs rw\n";
    // Parsing fixed text rather than the live mountinfo keeps every expectation independent of the
    // machine running the test.
    const DriveTable t = DriveTable::FromMountTable(text);
    // One row per expected drive, in the order drives() should list them.
    struct Want {
        char letter;
        UINT type;
        const char* root;
        const char* fs;
    };
    const Want want[] = {
        {'C', DRIVE_FIXED, "/", "ext4"},
        {'D', DRIVE_FIXED, "/data", "ext4"},
        {'E', DRIVE_REMOTE, "/mnt/share", "nfs4"},
        {'F', DRIVE_FIXED, "/srv/my disk", "xfs"},
        {'G', DRIVE_CDROM, "/media/cd", "iso9660"},
        {'H', DRIVE_REMOTE, "/home/u/remote", "fuse.sshfs"},
    };
    // ASSERT rather than EXPECT: if the letters differ, the loop below could index past the end of
    // drives().
    ASSERT_EQ(Letters(t), "CDEFGH");
    for (size_t i = 0; i < std::size(want); ++i) {
        // Tags each failure with the drive letter, since the loop checks six drives in one test.
        SCOPED_TRACE(want[i].letter);
        const DriveEntry& d = t.drives()[i];
        EXPECT_EQ(d.letter, want[i].letter);
        EXPECT_EQ(d.type, want[i].type);
        EXPECT_EQ(d.root, want[i].root);
        EXPECT_EQ(d.fsType, want[i].fs);
    }
    // Bit n stands for letter 'A'+n, so C through H set bits 2 to 7: 0b11111100 = 0xFC.
    EXPECT_EQ(t.logicalDriveMask(), 0xFCu);  // C..H
    // Skipped pseudo file systems and the repeated device are expected to add no problem messages.
    EXPECT_TRUE(t.problems().empty());
}

TEST(DriveTableMountInfo, OvermountedPointsMalformedLinesAndMissingRoot) {
    // /data mounted twice: the later mount hides the first.
    const DriveTable over = DriveTable::FromMountTable(
        "1 0 250:0 / / rw - ext4 /dev/vda rw\n"
        "2 1 250:16 / /data rw - ext4 /dev/vdb rw\n"
        "3 1 0:40 / /data rw - nfs srv:/x rw\n");
    // /data is mounted twice but gets one letter, and D: takes the later NFS mount, so its type is
    // remote, not fixed.
    ASSERT_EQ(Letters(over), "CD");
    EXPECT_EQ(over.drives()[1].type, DRIVE_REMOTE);

    const DriveTable broken = DriveTable::FromMountTable("garbage\n2 1 250:16 / /data rw - ext4 /dev/vdb rw\n");
    EXPECT_EQ(Letters(broken), "CD") << "C: stands for / even when the table lacks it";
    EXPECT_TRUE(AnyProblemMentions(broken, "line 1"));
    EXPECT_TRUE(AnyProblemMentions(broken, "/"));
}

// Reads this process's real mountinfo, so it checks only what holds on any machine: C: exists for
// "/", and find() ignores letter case ('c' finds C:).
TEST(DriveTableMountInfo, LiveTableHasC) {
    const DriveTable t = DriveTable::FromMountTable(orvane_test::ReadFile("/proc/self/mountinfo"));
    // Guards the dereference of find('c') on the next line.
    ASSERT_NE(t.find('C'), nullptr);
    EXPECT_EQ(t.find('c')->root, "/");
    // Whatever the host mounts, neither /proc nor a tmpfs may become a drive.
    for (const DriveEntry& d : t.drives()) {
        EXPECT_NE(d.root, "/proc");
        EXPECT_NE(d.fsType, "tmpfs");
    }
}

// A machine in a folder: reg/dosdevices with c: and d: pointing at folders,
// e: pointing nowhere, z: on a folder that the given mount table says is NFS.
class DosDevicesTest : public ::testing::Test {
protected:
    // Builds the drive folders first so that c:, d: and z: resolve. e: links to a path never
    // created, so it dangles. The three non-letter entries check that only single-letter names
    // become drives.
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(tmp_ / "drive_c/windows");
        fs::create_directories(tmp_ / "cd");
        fs::create_directories(tmp_ / "net/export");
        fs::create_directories(tmp_ / "share/dir");
        fs::create_directories(tmp_ / "reg/dosdevices");
        Link(tmp_ / "drive_c", dos("c:"));
        Link(tmp_ / "cd", dos("d:"));
        Link(tmp_ / "missing", dos("e:"));
        Link(tmp_ / "net/export", dos("z:"));
        Link("/dev/null", dos("d::"));  // Wine's raw device entries are no drives
        Link(tmp_ / "cd", dos("com1"));
        // This link lets the UNC path \\server\share resolve in PathTranslation.
        Link(tmp_ / "share", dos("unc/server/share"));
        // The second line mounts NFS at tmp_/net, which holds z:'s target net/export, so Z: is
        // expected to be remote with fsType "nfs". C: and D: lie under the ext4 root.
        mounts_ = "1 0 250:0 / / rw - ext4 /dev/vda rw\n"
                  "2 1 0:70 / " + (tmp_ / "net") + " rw - nfs srv:/e rw\n";
    }
    // Path of one entry inside the registry directory's dosdevices folder.
    std::string dos(const std::string& name) const { return tmp_ / ("reg/dosdevices/" + name); }
    // Passes the fixture's own mount text, so drive types never depend on the live mounts of the
    // test machine.
    DriveTable Table() const { return DriveTable::FromRegistryDirectory(tmp_ / "reg", mounts_); }

    // Its destructor removes the whole tree, links included, after each test.
    TempDir tmp_;
    std::string mounts_;
};

TEST_F(DosDevicesTest, LettersTypesAndDanglingEntry) {
    const DriveTable t = Table();
    // E: is dropped because its target is missing, and d::, com1 and unc/ add no letters.
    ASSERT_EQ(Letters(t), "CDZ");
    EXPECT_EQ(t.find('C')->root, tmp_ / "drive_c");
    EXPECT_EQ(t.find('C')->type, DRIVE_FIXED);
    EXPECT_EQ(t.find('D')->root, tmp_ / "cd");
    EXPECT_EQ(t.find('Z')->type, DRIVE_REMOTE);
    EXPECT_EQ(t.find('Z')->fsType, "nfs");
    EXPECT_EQ(t.find('E'), nullptr);
    // Exactly one problem: the dangling e:. The message must name both the entry and its missing
    // target, and the non-letter entries must not be reported.
    ASSERT_EQ(t.problems().size(), 1u);
    EXPECT_NE(t.problems()[0].find("e:"), std::string::npos);
    EXPECT_NE(t.problems()[0].find(tmp_ / "missing"), std::string::npos);
    // Bits 2, 3 and 25 are C, D and Z, with bit n standing for letter 'A'+n.
    EXPECT_EQ(t.logicalDriveMask(), (1u << 2) | (1u << 3) | (1u << 25));
    EXPECT_EQ(t.registryDirectory(), tmp_ / "reg");
}

// system.reg gives each letter a type word under the Drives key. Z: sits on NFS, yet its registry
// word "floppy" must yield DRIVE_REMOVABLE.
TEST_F(DosDevicesTest, RegistryNamesDriveTypes) {
    orvane_test::WriteFile(tmp_ / "reg/system.reg",
                           "WINE REGISTRY Version 2\n"
                           ";; All keys relative to \\\\Machine\n\n"
                           "#arch=win64\n\n"
                           "[Software\\\\Wine\\\\Drives] 1700000000\n"
                           "#time=1da0000000000000\n"
                           "\"c:\"=\"hd\"\n"
                           "\"d:\"=\"cdrom\"\n"
                           "\"z:\"=\"floppy\"\n");
    // Load() takes its registry directory from this variable. ScopedEnv restores the old value, or
    // unsets it, when the test ends.
    ScopedEnv env("ORVANE_REGISTRY", tmp_ / "reg");
    const DriveTable t = DriveTable::Load();
    ASSERT_EQ(Letters(t), "CDZ");
    EXPECT_EQ(t.find('C')->type, DRIVE_FIXED);
    EXPECT_EQ(t.find('D')->type, DRIVE_CDROM);
    EXPECT_EQ(t.find('Z')->type, DRIVE_REMOVABLE) << "the registry's word wins over the file system";
}

TEST_F(DosDevicesTest, PathTranslation) {
    const DriveTable t = Table();
    const std::string c = tmp_ / "drive_c";
    // The expected UNC result is the path of the dosdevices link itself, not its resolved target
    // under tmp_/share.
    const std::string unc = tmp_ / "reg/dosdevices/unc/server/share";
    // ok false means toHostPath returns false and leaves the output string as it was.
    struct Case {
        const char* win;
        bool ok;
        std::string host;
    };
    const Case cases[] = {
        {"C:\\windows\\system32", true, c + "/windows/system32"},
        {"c:/windows/system32/", true, c + "/windows/system32"},
        {"C:", true, c},
        {"C:\\", true, c},
        {"C:\\a\\.\\b\\..\\..\\..\\x", true, c + "/x"},  // never above the drive root
        {"C:\\we\xEF\x80\xBFird\\a\xEF\x80\xBA" "b", true, c + "/we?ird/a:b"},
        {"\\\\?\\C:\\windows", true, c + "/windows"},
        {"Q:\\anything", false, ""},
        {"\\\\server\\share\\dir\\f.txt", true, unc + "/dir/f.txt"},
        {"\\\\SERVER\\Share\\f.txt", true, unc + "/f.txt"},
        {"\\\\?\\UNC\\server\\share\\f", true, unc + "/f"},
        {"\\\\nohost\\share\\f", false, ""},
        {"\\\\server", false, ""},
        {"/usr/lib\\x86\\y", true, "/usr/lib/x86/y"},
        {"relative\\dir", true, "relative/dir"},
        {"/tmp/a\xEF\x80\xBA" "b", true, "/tmp/a:b"},
        {"/", true, "/"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.win);
        // Preset to a marker so a failed call that still writes to host is caught.
        std::string host = "untouched";
        EXPECT_EQ(t.toHostPath(k.win, &host), k.ok);
        EXPECT_EQ(host, k.ok ? k.host : std::string("untouched"));
    }
}

// The free functions take their table from the registry directory named in the environment, so the
// results match the fixture's Table().
TEST_F(DosDevicesTest, Win32DriveQueriesUseTheRegistryDirectoryInForce) {
    ScopedEnv env("ORVANE_REGISTRY", tmp_ / "reg");
    EXPECT_EQ(platform::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25));
    EXPECT_EQ(platform::GetDriveTypeA("C:\\"), DRIVE_FIXED);
    // A letter with no entry is DRIVE_NO_ROOT_DIR rather than an error value.
    EXPECT_EQ(platform::GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(platform::GetDriveTypeA("\\\\server\\share\\"), DRIVE_REMOTE);
    EXPECT_EQ(platform::HostPath("c:\\windows"), (tmp_ / "drive_c") + "/windows");
    // HostPath signals an unknown drive with an empty string.
    EXPECT_EQ(platform::HostPath("q:\\windows"), "");

    // Outputs start at values the calls must overwrite. fsName is prefilled with "x" for the same
    // reason.
    DWORD serial = 0, expected = 0, maxLen = 0;
    char fsName[32] = "x";
    ASSERT_TRUE(platform::GetVolumeInformationA("C:\\", nullptr, 0, &serial, &maxLen, nullptr, fsName,
                                                sizeof(fsName)));
    // The serial for C: must equal the one computed for the folder C: points at.
    ASSERT_TRUE(platform::VolumeSerialOfHostPath(tmp_ / "drive_c", &expected));
    EXPECT_EQ(serial, expected);
    EXPECT_EQ(maxLen, 255u);
    DWORD again = 0;
    // Lower-case "c:" without a backslash names the same volume, and null outputs are skipped
    // without failing the call.
    ASSERT_TRUE(platform::GetVolumeInformationA("c:", nullptr, 0, &again, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(again, serial) << "stable from call to call";
    // An unknown drive makes the call fail.
    EXPECT_FALSE(platform::GetVolumeInformationA("Q:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
}

// An empty registry folder with no dosdevices is not a problem: C: and D: come from the / and /d
// mounts alone.
TEST(DriveTableRegistryDirectory, WithoutDosdevicesTheMountTableDecides) {
    TempDir tmp;
    const DriveTable t = DriveTable::FromRegistryDirectory(
        tmp.path(), "1 0 250:0 / / rw - ext4 /dev/vda rw\n2 1 250:1 / /d rw - btrfs /dev/vdb1 rw\n");
    EXPECT_EQ(Letters(t), "CD");
    EXPECT_TRUE(t.problems().empty());
}

// Two calls on one path give the same serial, and a path that does not exist makes the call return
// false.
TEST(VolumeSerial, SameFileSystemSameSerialAndMissingPathFails) {
    DWORD a = 0, b = 0;
    ASSERT_TRUE(platform::VolumeSerialOfHostPath("/", &a));
    ASSERT_TRUE(platform::VolumeSerialOfHostPath("/", &b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(platform::VolumeSerialOfHostPath("/no/such/folder/here", &a));
}

}  // namespace
