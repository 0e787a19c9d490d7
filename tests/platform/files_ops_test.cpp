// File operations: copy, move, delete, folders and attributes, with the Win32
// error each failure gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "platform/files.h"
#include "tests/platform/files_test_support.h"

namespace {

using orvane_test::Link;
using orvane_test::ReadFile;
using orvane_test::ScopedEnv;
using orvane_test::SetTimes;
using orvane_test::TempDir;
using orvane_test::WriteFile;

// Counts direct entries only, so leftover temporary files in the folder show up.
// directory_iterator throws if the folder is missing.
size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(CopyFile, CopiesDataModeAndTimesAndLeavesNoTemporaryName) {
    TempDir tmp;
    const std::string src = tmp / "src.bin";
    std::string data(200000, '\0');
    // Byte i holds i*7 cut to a char, so the data contains zero bytes, and any copy that stops at
    // a NUL or shifts bytes would fail the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    WriteFile(src, data);
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    SetTimes(src, 1100000000, 1000000000);

    LONG err = -1;
    // FALSE lets the copy replace an existing target. The TRUE cases are in the next test.
    ASSERT_TRUE(platform::CopyFileA(src.c_str(), (tmp / "dst.bin").c_str(), FALSE, &err));
    EXPECT_EQ(err, ERROR_SUCCESS);
    // Times first: reading the copy would move its access time.
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "dst.bin").c_str(), &st), 0);
    // 07777 keeps permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1100000000);
    EXPECT_EQ(ReadFile(tmp / "dst.bin"), data);
    // Only src.bin and dst.bin: no temporary name survives the copy.
    EXPECT_EQ(EntriesIn(tmp.path()), 2u);
}

TEST(CopyFile, ExistingTargetFailsOrIsReplaced) {
    TempDir tmp;
    WriteFile(tmp / "a", "new");
    WriteFile(tmp / "b", "old");
    LONG err = 0;
    // With TRUE an existing target is an error, and b must keep its old content.
    EXPECT_FALSE(platform::CopyFileA((tmp / "a").c_str(), (tmp / "b").c_str(), TRUE, &err));
    EXPECT_EQ(err, ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadFile(tmp / "b"), "old");
    EXPECT_TRUE(platform::CopyFileA((tmp / "a").c_str(), (tmp / "b").c_str(), FALSE, &err));
    EXPECT_EQ(ReadFile(tmp / "b"), "new");
    EXPECT_TRUE(platform::CopyFileA((tmp / "a").c_str(), (tmp / "c").c_str(), TRUE, &err));
    EXPECT_EQ(ReadFile(tmp / "c"), "new");
    EXPECT_EQ(EntriesIn(tmp.path()), 3u) << "no temporary copy left behind";
}

TEST(FileOperations, ErrorsHaveTheirWin32Codes) {
    TempDir tmp;
    WriteFile(tmp / "f", "x");
    std::filesystem::create_directories(tmp / "full/inner");
    const std::string missingDir = tmp / "nodir/f";
    // 300 characters is beyond Linux's 255-byte limit for one name.
    const std::string longName = tmp / std::string(300, 'n');
    struct Case {
        const char* what;
        std::function<BOOL(LONG*)> call;
        LONG code;
    };
    // Each lambda captures the locals by reference, and std::function lets different calls share
    // one table. "remove missing folder" expects FILE_NOT_FOUND because its parent tmp exists.
    const Case cases[] = {
        {"copy from missing file", [&](LONG* e) { return platform::CopyFileA((tmp / "none").c_str(), (tmp / "g").c_str(), FALSE, e); }, ERROR_FILE_NOT_FOUND},
        {"copy from missing folder", [&](LONG* e) { return platform::CopyFileA(missingDir.c_str(), (tmp / "g").c_str(), FALSE, e); }, ERROR_PATH_NOT_FOUND},
        {"copy into missing folder", [&](LONG* e) { return platform::CopyFileA((tmp / "f").c_str(), missingDir.c_str(), FALSE, e); }, ERROR_PATH_NOT_FOUND},
        {"copy a folder", [&](LONG* e) { return platform::CopyFileA((tmp / "full").c_str(), (tmp / "g").c_str(), FALSE, e); }, ERROR_ACCESS_DENIED},
        {"copy over a folder", [&](LONG* e) { return platform::CopyFileA((tmp / "f").c_str(), (tmp / "full").c_str(), FALSE, e); }, ERROR_ACCESS_DENIED},
        {"move missing file", [&](LONG* e) { return platform::MoveFileA((tmp / "none").c_str(), (tmp / "g").c_str(), e); }, ERROR_FILE_NOT_FOUND},
        {"move into missing folder", [&](LONG* e) { return platform::MoveFileA((tmp / "f").c_str(), missingDir.c_str(), e); }, ERROR_PATH_NOT_FOUND},
        {"delete missing file", [&](LONG* e) { return platform::DeleteFileA((tmp / "none").c_str(), e); }, ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [&](LONG* e) { return platform::DeleteFileA(missingDir.c_str(), e); }, ERROR_PATH_NOT_FOUND},
        {"delete a folder", [&](LONG* e) { return platform::DeleteFileA((tmp / "full").c_str(), e); }, ERROR_ACCESS_DENIED},
        {"remove non-empty folder", [&](LONG* e) { return platform::RemoveDirectoryA((tmp / "full").c_str(), e); }, ERROR_DIR_NOT_EMPTY},
        {"remove missing folder", [&](LONG* e) { return platform::RemoveDirectoryA((tmp / "none").c_str(), e); }, ERROR_FILE_NOT_FOUND},
        {"create existing folder", [&](LONG* e) { return platform::CreateDirectoryA((tmp / "full").c_str(), e); }, ERROR_ALREADY_EXISTS},
        {"create in missing folder", [&](LONG* e) { return platform::CreateDirectoryA(missingDir.c_str(), e); }, ERROR_PATH_NOT_FOUND},
        {"create too long a name", [&](LONG* e) { return platform::CreateDirectoryA(longName.c_str(), e); }, ERROR_FILENAME_EXCED_RANGE},
        {"unknown drive", [&](LONG* e) { return platform::DeleteFileA("Q:\\x", e); }, ERROR_PATH_NOT_FOUND},
        {"empty path", [&](LONG* e) { return platform::DeleteFileA("", e); }, ERROR_INVALID_PARAMETER},
    };
    // tmp/reg is never created, so no drive Q: exists. The lambdas run only in the loop below,
    // after this is set.
    ScopedEnv env("ORVANE_REGISTRY", tmp / "reg");  // no drive Q: there
    for (const Case& k : cases) {
        // Preset to -1 so a call that forgets to set the error is caught.
        LONG err = -1;
        EXPECT_FALSE(k.call(&err)) << k.what;
        EXPECT_EQ(err, k.code) << k.what;
    }
    EXPECT_EQ(ReadFile(tmp / "f"), "x") << "failed calls leave the source alone";
}

TEST(FileOperations, MoveReplacesAndFoldersComeAndGo) {
    TempDir tmp;
    WriteFile(tmp / "a", "moved");
    WriteFile(tmp / "b", "replaced");
    LONG err = -1;
    ASSERT_TRUE(platform::MoveFileA((tmp / "a").c_str(), (tmp / "b").c_str(), &err));
    EXPECT_EQ(err, ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(tmp / "b"), "moved");
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));

    // Without an error pointer the calls must still work.
    ASSERT_TRUE(platform::CreateDirectoryA((tmp / "d").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "d"));
    ASSERT_TRUE(platform::RemoveDirectoryA((tmp / "d").c_str()));
    ASSERT_TRUE(platform::DeleteFileA((tmp / "b").c_str()));
    EXPECT_EQ(EntriesIn(tmp.path()), 0u);
}

TEST(FileOperations, DrivePathsAndForbiddenCharacterNames) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "c");
    Link(tmp / "c", tmp / "reg/dosdevices/c:");
    ScopedEnv env("ORVANE_REGISTRY", tmp / "reg");
    // "a?b" on disk is "a\uF03Fb" in the Win32 view.
    ASSERT_TRUE(platform::CreateDirectoryA("C:\\a\xEF\x80\xBF" "b"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "c/a?b"));
    WriteFile(tmp / "c/a?b/f.txt", "data");
    // The target uses lower-case "c:" with a forward slash, and TRUE must succeed because g.txt
    // does not exist yet.
    ASSERT_TRUE(platform::CopyFileA("C:\\a\xEF\x80\xBF" "b\\f.txt", "c:/g.txt", TRUE));
    EXPECT_EQ(ReadFile(tmp / "c/g.txt"), "data");
}

TEST(FileAttributes, OfPathsWithoutFollowingLinks) {
    TempDir tmp;
    WriteFile(tmp / "f", "x");
    WriteFile(tmp / ".h", "x");
    // 0400 clears write, and the leading dot hides the file.
    ASSERT_EQ(::chmod((tmp / ".h").c_str(), 0400), 0);
    std::filesystem::create_directories(tmp / "d");
    Link(tmp / "d", tmp / "l");
    EXPECT_EQ(platform::GetFileAttributesA((tmp / "f").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(platform::GetFileAttributesA((tmp / ".h").c_str()),
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(platform::GetFileAttributesA((tmp / "d").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // The link to a folder is judged by itself, not by its target, so it reads as a file.
    EXPECT_EQ(platform::GetFileAttributesA((tmp / "l").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(platform::GetFileAttributesA((tmp / "none").c_str()), INVALID_FILE_ATTRIBUTES);
    // A null path gives INVALID_FILE_ATTRIBUTES rather than a crash.
    EXPECT_EQ(platform::GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
