// Drives, paths and files in the Win32 view.
//
// Drive letters. When the registry directory has a dosdevices/ folder, each
// entry "x:" there (a symbolic link to a directory) is drive X, as Wine does it;
// its type is fixed unless HKLM\Software\Wine\Drives names another ("cdrom",
// "floppy", "network", "ramdisk") or its target lies on a network file system.
// An entry that points nowhere is no drive. Without dosdevices/, drives come
// from the mount table: "/" is C:, each further mount of a block-device file
// system follows in mount order (D:, E:, ...); network file systems are network
// drives, removable devices removable, pseudo file systems (proc, sysfs, tmpfs,
// devtmpfs, cgroup, overlay without a device, ...) no drives.
//
// Paths. "X:\a\b" maps through the drive table; "\\server\share\rest" maps
// through dosdevices/unc/server/share (a link to where that share is mounted);
// any other path is a POSIX path in which "\" also separates components.
//
// Names. A Linux name holding a character that Windows forbids in names
// (\ / : * ? " < > |) shows that character as U+F000 plus its code and maps back
// on the way down (Wine's convention). Names are UTF-8.
//
// Listing. A listing never follows a symbolic link (a link is listed as a file,
// with the link's own times and size) and never crosses into another mounted
// file system: a mount point inside a drive belongs to its own drive and is left
// out of its parent's listing. An entry's Win32 view: size; last write = mtime;
// last access = atime; creation = birth time where the file system records it,
// else 0; attributes: directory; read-only when the owner lacks write
// permission; hidden when the name starts with "." ("." and ".." excepted);
// system for devices, FIFOs and sockets; archive for regular files and for
// symbolic links (listed as files); normal when no other flag is set. "Another
// mounted file system" is decided by mount id where the kernel reports it
// (statx), else by device number, so overlay and btrfs sub-volumes inside one
// mount stay in their drive while a bind-mounted file is left out.
//
// Volume serial number: 32 bits folded from the file-system id of the drive's
// root (statvfs), stable from run to run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winerror.h"
#include "platform/wintypes.h"

namespace platform {

// One drive letter and what stands behind it.
struct DriveEntry {
    char letter = 0;           // 'A' to 'Z'
    UINT type = DRIVE_UNKNOWN; // DRIVE_FIXED, DRIVE_REMOTE, ...
    std::string root;          // host folder the drive's "X:\" maps to
    std::string fsType;        // file-system type where known ("ext4", "nfs")
};

// The drive letters of the machine, read once when constructed. Construction
// never fails; problems (an entry that points nowhere, an unreadable mount
// table) leave that drive out and are listed in problems().
class DriveTable {
public:
    // The table for the registry directory in force (RegistryDirectory()).
    static DriveTable Load();
    // The table from a registry directory; when it has no dosdevices/ folder,
    // from `mountTableText` in /proc/self/mountinfo form (or the live table
    // when empty). With dosdevices/, the mount table (same rule) only tells
    // the file-system type behind each target. Drive types named in
    // HKLM\Software\Wine\Drives are read through the registry calls, which
    // open the registry directory in force: they apply only when `registryDir`
    // is that directory.
    static DriveTable FromRegistryDirectory(const std::string& registryDir,
                                            const std::string& mountTableText = "");
    // The table from mount-table text alone (/proc/self/mountinfo form).
    static DriveTable FromMountTable(const std::string& mountinfoText);

    const std::vector<DriveEntry>& drives() const { return drives_; }
    const DriveEntry* find(char letter) const;
    const std::vector<std::string>& problems() const { return problems_; }
    const std::string& registryDirectory() const { return registryDir_; }

    // Bit mask of the drive letters (bit 0 = A), as GetLogicalDrives.
    DWORD logicalDriveMask() const;

    // Maps a Win32 path to a host path: drive paths through the table, UNC
    // paths through dosdevices/unc, anything else as a POSIX path with "\" read
    // as "/" ("/" also separates in drive and UNC paths). Each component maps
    // through ToHostName, so the Win32 name "a\uF03Fb" is the host name "a?b".
    // "\\?\" and "\\.\" prefixes are accepted. Returns false (and leaves
    // *host untouched) when the drive letter or share is unknown.
    bool toHostPath(std::string_view winPath, std::string* host) const;

private:
    std::vector<DriveEntry> drives_;
    std::vector<std::string> problems_;
    std::string registryDir_;
};

// A Linux name in its Win32 form, and back (see the header comment). "/" never
// occurs in a Linux name, so U+F02F stays as it is on the way down rather than
// becoming a separator. A Linux name that already holds U+F0xx for a forbidden
// character is not told apart (the convention's one ambiguity).
std::string ToWindowsName(std::string_view hostName);
std::string ToHostName(std::string_view windowsName);

// The Win32 error code for an errno value (ENOENT gives ERROR_FILE_NOT_FOUND,
// ENOTDIR ERROR_PATH_NOT_FOUND, EACCES/EPERM ERROR_ACCESS_DENIED, ...); codes
// without a closer match give ERROR_ACCESS_DENIED for permission-like failures
// and ERROR_INVALID_FUNCTION otherwise.
LONG Win32ErrorFromErrno(int err);
// The same, told apart the way Win32 does for a path: ENOENT is
// ERROR_PATH_NOT_FOUND when the folder that should hold `hostPath` is missing.
LONG Win32ErrorForPath(int err, const std::string& hostPath);

// Drive and volume queries in the Win32 form, answered from DriveTable::Load().
DWORD GetLogicalDrives();
UINT GetDriveTypeA(const char* rootPathName);
// Only the serial number is produced; the other out-parameters may be null and
// receive the volume label "" and the file-system name when given.
BOOL GetVolumeInformationA(const char* rootPathName, char* volumeNameBuffer, DWORD volumeNameSize,
                           DWORD* volumeSerialNumber, DWORD* maximumComponentLength,
                           DWORD* fileSystemFlags, char* fileSystemNameBuffer,
                           DWORD fileSystemNameSize);
// The serial number folded from statvfs of a host folder; false when it cannot
// be read.
bool VolumeSerialOfHostPath(const std::string& hostPath, DWORD* serial);

// A host path for a Win32 path using the live drive table; a path that names an
// unknown drive maps to "" (so that opening it fails cleanly).
std::string HostPath(std::string_view winPath);

// The Win32 attributes of a host entry from its st_mode and name (see the
// header comment); a symbolic link's own mode is meant.
DWORD AttributesFromMode(std::uint32_t mode, std::string_view hostName);

// Time conversions between seconds since 1970 and FILETIME.
FILETIME UnixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds = 0);
std::int64_t FileTimeToUnix(const FILETIME& ft);

// A directory-listing cursor in the style of the find-first/find-next calls.
// The pattern is a Win32 or POSIX folder path followed by "\*.*" or "\*"
// (anything after the last separator that is "*.*" or "*" lists the folder;
// a last component holding "*" or "?" lists the entries whose Win32 name
// matches it, letters without regard to case; another last component lists
// just that one entry when it exists). Entries
// come in the order the file system returns them; "." and ".." are included as
// the Win32 calls include them (IsDots() tells).
//
// Drive and UNC patterns need the drive table: a FileFind made with one uses
// it; a default-made one loads the live table on its first such pattern and
// keeps it. A walker of many folders shares one table, or resolves the root
// once and lists sub-folders with FindFileHost.
class FileFind {
public:
    FileFind();
    explicit FileFind(std::shared_ptr<const DriveTable> table);
    ~FileFind();
    FileFind(const FileFind&) = delete;
    FileFind& operator=(const FileFind&) = delete;

    // Starts a listing (closing any previous one). Like CFileFind::FindFile: true
    // when the listing could be opened and has at least one entry; then call
    // FindNextFile() before reading the first entry.
    bool FindFile(std::string_view pattern);
    // As a listing built on an already-resolved host folder (no drive mapping);
    // GetFilePath() then gives the host folder + "/" + host name.
    bool FindFileHost(const std::string& hostFolder);
    // Advances to the next entry. Like CFileFind::FindNextFile: returns true
    // while there are entries after the one it makes current, false when the
    // current entry is the last one (which is still valid to read).
    bool FindNextFile();
    void Close();

    // The current entry.
    std::string GetFileName() const;      // Win32 form of the name
    const std::string& GetHostName() const;  // the name as on disk
    std::string GetFilePath() const;      // folder pattern's folder + "\" + name
    bool IsDirectory() const;
    bool IsDots() const;
    std::uint64_t GetLength() const;
    DWORD GetAttributes() const;
    std::int64_t GetCreationTime() const;    // seconds since 1970; 0 when unknown
    std::int64_t GetLastWriteTime() const;
    std::int64_t GetLastAccessTime() const;
    bool MatchesMask(DWORD mask) const { return (GetAttributes() & mask) != 0; }
    // Why the last FindFile failed (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
    // ERROR_FILE_NOT_FOUND for an empty folder, ...).
    LONG GetLastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// File operations on Win32 paths, with Win32 results (TRUE/FALSE, the error
// code through the optional out-parameter).
BOOL CreateDirectoryA(const char* path, LONG* error = nullptr);
BOOL RemoveDirectoryA(const char* path, LONG* error = nullptr);
BOOL DeleteFileA(const char* path, LONG* error = nullptr);
// Copies data and times; failIfExists as in Win32. The copy is written to a
// temporary name and renamed into place, so a reader never sees half a file.
BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists, LONG* error = nullptr);
// Renames; replaces an existing target (MOVEFILE_REPLACE_EXISTING).
BOOL MoveFileA(const char* from, const char* to, LONG* error = nullptr);
DWORD GetFileAttributesA(const char* path);

}  // namespace platform
