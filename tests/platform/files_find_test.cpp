// FileFind: entries, their Win32 view, the find-next protocol, patterns and
// errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/platform/files_test_support.h"

namespace {

using orvane_test::Link;
using orvane_test::ScopedEnv;
using orvane_test::SetTimes;
using orvane_test::TempDir;
using orvane_test::WriteFile;

// A copy of every getter's value for one entry, taken while it is current, because the cursor
// moves on at the next call.
struct Seen {
    std::string winName;
    std::string path;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0, atime = 0, ctime = 0;
    bool isDir = false, isDots = false;
};

// Runs the find-first/find-next protocol to the end, keyed by host name.
std::map<std::string, Seen> ListAll(platform::FileFind& ff) {
    std::map<std::string, Seen> out;
    // FindNextFile makes the next entry current and returns false when it made the last one
    // current. Reading after the call therefore records the last entry before the loop stops.
    bool more = true;
    while (more) {
        more = ff.FindNextFile();
        Seen s{ff.GetFileName(), ff.GetFilePath(), ff.GetAttributes(), ff.GetLength(),
               ff.GetLastWriteTime(), ff.GetLastAccessTime(), ff.GetCreationTime(),
               ff.IsDirectory(), ff.IsDots()};
        // emplace keeps the first entry under a host name and reports false on a repeat, so any
        // entry listed twice fails here.
        EXPECT_TRUE(out.emplace(ff.GetHostName(), s).second) << "listed twice: " << ff.GetHostName();
    }
    return out;
}

// Uses statx without following links. It returns -1 when statx fails and 0 when the file system
// gives no birth time, which is the value GetCreationTime must match.
std::int64_t BirthTime(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return -1;
    return (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : 0;
}

class FileFindTest : public ::testing::Test {
protected:
    // One folder holds each kind of entry: plain, read-only, hidden, a name with ? and :, a link,
    // a fifo, and a subfolder whose content must not be listed.
    void SetUp() override {
        dir_ = tmp_ / "tree";
        std::filesystem::create_directories(dir_ + "/sub");
        WriteFile(dir_ + "/file.txt", "hello");
        WriteFile(dir_ + "/ro.TXT", "read only");
        // With no write bit the file gets FILE_ATTRIBUTE_READONLY.
        ASSERT_EQ(::chmod((dir_ + "/ro.TXT").c_str(), 0444), 0);
        WriteFile(dir_ + "/.hidden", "");
        WriteFile(dir_ + "/we?ird:name", "x");
        // The link target "sub" is 3 bytes, which is the size expected for the link itself.
        ASSERT_EQ(::symlink("sub", (dir_ + "/link").c_str()), 0);
        ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
        WriteFile(dir_ + "/sub/inner", "must not be listed");
        // SetTimes takes the access time first, so file.txt gets access time 1100000000 and
        // modification time 1000000000, as the want table reads them.
        SetTimes(dir_ + "/file.txt", 1100000000, 1000000000);
        SetTimes(dir_ + "/ro.TXT", 1200000000, 900000000);
        SetTimes(dir_ + "/link", 1300000000, 800000000);
        SetTimes(dir_ + "/sub", 1400000000, 700000000);
    }

    TempDir tmp_;
    std::string dir_;
};

TEST_F(FileFindTest, ListsEveryEntryWithItsWin32View) {
    platform::FileFind ff;
    // The mask "*.*" must also match names with no dot, and "." and "..".
    ASSERT_TRUE(ff.FindFile(dir_ + "\\*.*"));
    const auto seen = ListAll(ff);

    const std::set<std::string> names = {".", "..", "sub", "file.txt", "ro.TXT", ".hidden",
                                         "we?ird:name", "link", "fifo"};
    std::set<std::string> got;
    for (const auto& [name, s] : seen) got.insert(name);
    EXPECT_EQ(got, names) << "nothing from sub/, nothing twice";

    struct Want {
        const char* name;
        DWORD attributes;
        std::uint64_t size;
        std::int64_t mtime, atime;
        bool isDir;
    };
    // -1 times mark entries whose times the fixture leaves alone, so only their attributes and
    // size are checked.
    const Want want[] = {
        {"file.txt", FILE_ATTRIBUTE_ARCHIVE, 5, 1000000000, 1100000000, false},
        {"ro.TXT", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 9, 900000000, 1200000000, false},
        {".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0, -1, -1, false},
        // The link itself: its own size (length of "sub") and times, a file.
        {"link", FILE_ATTRIBUTE_ARCHIVE, 3, 800000000, 1300000000, false},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, 0, 700000000, 1400000000, true},
        {"fifo", FILE_ATTRIBUTE_SYSTEM, 0, -1, -1, false},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.name);
        const Seen& s = seen.at(w.name);
        EXPECT_EQ(s.attributes, w.attributes);
        EXPECT_EQ(s.isDir, w.isDir);
        EXPECT_FALSE(s.isDots);
        // Directory sizes are not checked.
        if (!w.isDir) {
            EXPECT_EQ(s.size, w.size);
        }
        if (w.mtime >= 0) {
            EXPECT_EQ(s.mtime, w.mtime);
            EXPECT_EQ(s.atime, w.atime);
        }
        EXPECT_EQ(s.ctime, BirthTime(dir_ + "/" + w.name));
        // GetFilePath joins the pattern's folder and the name with a backslash.
        EXPECT_EQ(s.path, dir_ + "\\" + w.name);
    }
    EXPECT_TRUE(seen.at(".").isDots);
    EXPECT_TRUE(seen.at("..").isDots);
    EXPECT_EQ(seen.at(".").attributes, FILE_ATTRIBUTE_DIRECTORY);
    // The name's ? and : come back in their private-use forms, both alone and inside the path.
    EXPECT_EQ(seen.at("we?ird:name").winName, "we\xEF\x80\xBFird\xEF\x80\xBAname");
    EXPECT_EQ(seen.at("we?ird:name").path, dir_ + "\\we\xEF\x80\xBFird\xEF\x80\xBAname");
}

TEST_F(FileFindTest, FindNextFileIsFalseWhenItMakesTheLastEntryCurrent) {
    const std::string one = tmp_ / "one";
    std::filesystem::create_directories(one);
    WriteFile(one + "/only", "1");
    platform::FileFind ff;
    // FindFileHost takes a host folder with no pattern and lists all of it.
    ASSERT_TRUE(ff.FindFileHost(one));
    // ".", ".." and "only": true, true, then false with the third entry current.
    std::set<std::string> names;
    EXPECT_TRUE(ff.FindNextFile());
    names.insert(ff.GetHostName());
    EXPECT_TRUE(ff.FindNextFile());
    names.insert(ff.GetHostName());
    EXPECT_FALSE(ff.FindNextFile());
    names.insert(ff.GetHostName());
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "only"}));
    // The last entry stays readable; a further call changes nothing.
    const std::string last = ff.GetHostName();
    EXPECT_FALSE(ff.FindNextFile());
    EXPECT_EQ(ff.GetHostName(), last);
    EXPECT_EQ(ff.GetLastError(), ERROR_NO_MORE_FILES);
    // Listing order is not fixed, so the path check runs only when "only" came last. The host form
    // joins with "/", unlike FindFile's backslash.
    if (last == "only") {
        EXPECT_EQ(ff.GetFilePath(), one + "/only");
    }
}

TEST_F(FileFindTest, PatternsNamingOneEntryOrAMask) {
    platform::FileFind ff;
    // A pattern naming one entry yields just that entry, so the first FindNextFile already returns
    // false.
    ASSERT_TRUE(ff.FindFile(dir_ + "\\file.txt"));
    EXPECT_FALSE(ff.FindNextFile());
    EXPECT_EQ(ff.GetFileName(), "file.txt");
    EXPECT_EQ(ff.GetLength(), 5u);

    // A name in its Win32 form finds the host name.
    ASSERT_TRUE(ff.FindFile(dir_ + "/we\xEF\x80\xBFird\xEF\x80\xBAname"));
    EXPECT_FALSE(ff.FindNextFile());
    EXPECT_EQ(ff.GetHostName(), "we?ird:name");

    // "*.txt" must match ro.TXT, and the dot entries must not match.
    ASSERT_TRUE(ff.FindFile(dir_ + "\\*.txt"));
    std::set<std::string> got;
    for (const auto& [name, s] : ListAll(ff)) got.insert(name);
    EXPECT_EQ(got, (std::set<std::string>{"file.txt", "ro.TXT"})) << "letters match without regard to case";
}

TEST_F(FileFindTest, Errors) {
    platform::FileFind ff;
    // A missing name or a mask matching nothing is FILE_NOT_FOUND, while a missing folder, or a
    // file used as a folder, is PATH_NOT_FOUND.
    EXPECT_FALSE(ff.FindFile(dir_ + "\\missing.txt"));
    EXPECT_EQ(ff.GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ff.FindFile(dir_ + "\\*.none"));
    EXPECT_EQ(ff.GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ff.FindFile(dir_ + "\\nope\\*.*"));
    EXPECT_EQ(ff.GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(ff.FindFile(dir_ + "\\file.txt\\*.*"));
    EXPECT_EQ(ff.GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(ff.FindNextFile()) << "a failed FindFile leaves nothing to walk";
}

TEST_F(FileFindTest, DrivePatternsGoThroughTheTable) {
    // Maps c: to the test tree, so C:\sub is dir_/sub.
    Link(dir_, tmp_ / "reg/dosdevices/c:");
    auto table = std::make_shared<const platform::DriveTable>(
        platform::DriveTable::FromRegistryDirectory(tmp_ / "reg", "1 0 250:0 / / rw - ext4 /dev/vda rw\n"));
    platform::FileFind ff(table);
    ASSERT_TRUE(ff.FindFile("C:\\sub\\*.*"));
    const auto seen = ListAll(ff);
    ASSERT_EQ(seen.count("inner"), 1u);
    // Paths keep the drive form exactly as the pattern wrote it, letter case included.
    EXPECT_EQ(seen.at("inner").path, "C:\\sub\\inner");
    ASSERT_TRUE(ff.FindFile("c:\\*"));
    EXPECT_EQ(ListAll(ff).at("file.txt").path, "c:\\file.txt");
    EXPECT_FALSE(ff.FindFile("Q:\\*.*"));
    EXPECT_EQ(ff.GetLastError(), ERROR_PATH_NOT_FOUND);

    // A default-made cursor takes the live table of the registry directory in force.
    ScopedEnv env("ORVANE_REGISTRY", tmp_ / "reg");
    // Made after the variable is set, so it picks up the table for tmp_/reg.
    platform::FileFind live;
    ASSERT_TRUE(live.FindFile("C:\\sub\\*.*"));
    EXPECT_EQ(ListAll(live).count("inner"), 1u);
}

TEST(FileFindMounts, AnotherMountedFileSystemIsLeftOut) {
    // /proc is always its own mount; /etc lives on the root file system.
    platform::FileFind ff;
    // Only entries on the root's own file system are listed, so mount points such as /proc are
    // absent. Joining "/" with a name gives "/etc", not "//etc".
    ASSERT_TRUE(ff.FindFileHost("/"));
    const auto seen = ListAll(ff);
    EXPECT_EQ(seen.count("proc"), 0u);
    EXPECT_EQ(seen.count("etc"), 1u);
    EXPECT_EQ(seen.at("etc").path, "/etc");

    ASSERT_TRUE(ff.FindFile("/*"));
    const auto again = ListAll(ff);
    EXPECT_EQ(again.count("proc"), 0u);
    ASSERT_EQ(again.count("etc"), 1u);
    EXPECT_EQ(again.at("etc").path, "/etc");
}

}  // namespace
