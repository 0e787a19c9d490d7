// Name mapping, errno translation, file times and attributes: the small
// mechanics every file call shares.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/files.h"

namespace {

// Each character a Windows name forbids maps to its own private-use character and back. The empty
// string and plain UTF-8 pass through unchanged.
TEST(NameMapping, ForbiddenCharactersRoundTripThroughPrivateUseArea) {
    struct Case {
        std::string host;
        std::string win;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"", ""},
        {"a:b", "a\xEF\x80\xBA" "b"},
        {"a\\b", "a\xEF\x81\x9C" "b"},
        {"*", "\xEF\x80\xAA"},
        {"?", "\xEF\x80\xBF"},
        {"\"", "\xEF\x80\xA2"},
        {"<>", "\xEF\x80\xBC\xEF\x80\xBE"},
        {"|", "\xEF\x81\xBC"},
        {"gr\xC3\xBC\xC3\x9F" "e", "gr\xC3\xBC\xC3\x9F" "e"},  // UTF-8 passes through
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        EXPECT_EQ(platform::ToWindowsName(k.host), k.win);
        EXPECT_EQ(platform::ToHostName(k.win), k.host);
    }
}

// Only private-use characters that stand for a forbidden character are mapped back. Any other
// character, or an incomplete sequence, stays byte for byte.
TEST(NameMapping, OnlyForbiddenCharactersMapBack) {
    // U+F02F would be "/", which no Linux name holds: it stays as it is.
    EXPECT_EQ(platform::ToHostName("a\xEF\x80\xAF" "b"), "a\xEF\x80\xAF" "b");
    // U+F041 ("A") is no forbidden character.
    EXPECT_EQ(platform::ToHostName("\xEF\x81\x81"), "\xEF\x81\x81");
    // A cut-off sequence at the end is left alone.
    EXPECT_EQ(platform::ToHostName("x\xEF\x80"), "x\xEF\x80");
    EXPECT_EQ(platform::ToHostName("\xEF"), "\xEF");
}

// Several errno values share one Win32 code, and 0 means ERROR_SUCCESS.
TEST(ErrnoMapping, CommonErrorsHaveTheirWin32Codes) {
    const struct {
        int err;
        LONG code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EINVAL, ERROR_INVALID_PARAMETER},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(platform::Win32ErrorFromErrno(k.err), k.code) << "errno " << k.err;
    }
}

// For ENOENT the code is expected to depend on whether the folder holding the name exists: /tmp
// exists, so FILE_NOT_FOUND; /no/such/folder does not, so PATH_NOT_FOUND. Other errno values map
// as usual.
TEST(ErrnoMapping, MissingFolderIsPathNotFound) {
    EXPECT_EQ(platform::Win32ErrorForPath(ENOENT, "/tmp/no-such-file-here"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::Win32ErrorForPath(ENOENT, "/no/such/folder/file"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(platform::Win32ErrorForPath(EACCES, "/x"), ERROR_ACCESS_DENIED);
}

TEST(FileTimes, UnixAndFileTimeConvertBothWays) {
    // 1970-01-01 is 116444736000000000 ticks after 1601-01-01.
    const FILETIME epoch = platform::UnixToFileTime(0);
    EXPECT_EQ((QWORD{epoch.dwHighDateTime} << 32) | epoch.dwLowDateTime, 116444736000000000ull);
    const FILETIME t = platform::UnixToFileTime(1000000000, 500);
    // FILETIME counts 100 ns ticks. 1000000000 s times 10000000 ticks per second adds
    // 10000000000000000, and the 500 in the second argument adds 5 ticks, so it is read as
    // nanoseconds.
    EXPECT_EQ((QWORD{t.dwHighDateTime} << 32) | t.dwLowDateTime, 116444736000000000ull + 10000000000000000ull + 5);
    EXPECT_EQ(platform::FileTimeToUnix(t), 1000000000);
    // Seconds before 1970 also survive the round trip.
    EXPECT_EQ(platform::FileTimeToUnix(platform::UnixToFileTime(-1)), -1);
}

// READONLY is set when the owner write bit is clear (0444, 0044), and HIDDEN for a leading dot
// except in "." and "..". Directories never carry ARCHIVE, links count as files, and fifos,
// devices and sockets are SYSTEM.
TEST(Attributes, FromModeAndName) {
    const struct {
        std::uint32_t mode;
        const char* name;
        DWORD want;
    } cases[] = {
        {S_IFREG | 0644, "a.txt", FILE_ATTRIBUTE_ARCHIVE},
        {S_IFREG | 0444, "a.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {S_IFREG | 0044, "a.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {S_IFREG | 0600, ".profile", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {S_IFDIR | 0755, "d", FILE_ATTRIBUTE_DIRECTORY},
        {S_IFDIR | 0555, ".cache", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {S_IFDIR | 0755, ".", FILE_ATTRIBUTE_DIRECTORY},
        {S_IFDIR | 0755, "..", FILE_ATTRIBUTE_DIRECTORY},
        {S_IFLNK | 0777, "link", FILE_ATTRIBUTE_ARCHIVE},
        {S_IFIFO | 0644, "fifo", FILE_ATTRIBUTE_SYSTEM},
        {S_IFCHR | 0666, "null", FILE_ATTRIBUTE_SYSTEM},
        {S_IFBLK | 0660, "sda", FILE_ATTRIBUTE_SYSTEM},
        {S_IFSOCK | 0755, "sock", FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(platform::AttributesFromMode(k.mode, k.name), k.want) << k.name << " " << std::oct << k.mode;
    }
}

}  // namespace
