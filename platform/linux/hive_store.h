// The file side of a hive: reading it with the identity it had, the lock file
// beside it and the write generation it carries, the atomic replace, and
// whether a Wine server owns the prefix. Private to the Linux registry
// implementation.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace platform::hive {

// Closes its descriptor on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What a file was when we read it; a change in any field means another
// process replaced it. `exists` false stands for "no file".
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path);

// Reads the whole file; a missing file is an empty text with exists == false.
// Returns ERROR_SUCCESS or a Win32 code.
LONG ReadWholeFile(const std::string& path, std::string* text, FileIdentity* identity);

// Replaces `path` with `text`: a temporary file in the same folder, fsync,
// rename, fsync of the folder. Creates the folder when missing. On success
// `identity` is the new file's.
LONG ReplaceFile(const std::string& path, const std::string& text, FileIdentity* identity);

// The hive's write generation, kept in its lock file ("<hive>.lock"). Every
// writer of this layer bumps it under the exclusive lock, before it renames
// the new hive into place, so a reader that saw generation G and finds G
// again knows no writer of ours has replaced the hive since, even when the
// new file got back the old one's inode, size and (coarse) mtime. Programs
// that do not know the counter (Wine without a wineserver, an editor) leave
// it alone, which is why the file identity stays the second check.
//
// Layout, 24 bytes at offset 0:
//   0  8 bytes  "OVHIVGEN"
//   8  u64 LE   the generation
//   16 u64 LE   its bitwise complement (a torn or foreign file fails this)
// A lock file that is missing, short or does not match reads as generation
// 0; the next write puts the layout back.
constexpr std::size_t kGenerationSize = 24;
constexpr char kGenerationMagic[9] = "OVHIVGEN";
std::string EncodeGeneration(std::uint64_t generation);
// 0 for anything that is not a well-formed record.
std::uint64_t DecodeGeneration(const char* bytes, std::size_t size);

// Reads the generation of one hive without the lock (an open's check),
// keeping its lock file open between reads so that a check costs one pread. `reopen` opens the lock file by its path again
// first, so that a lock file someone replaced is followed.
class GenerationReader {
public:
    std::uint64_t Read(const std::string& hive_path, bool reopen);

private:
    UniqueFd fd_;
};

// The exclusive lock of a hive ("<hive>.lock", flock), held while alive.
class HiveLock {
public:
    // Creates the folder and the lock file when missing.
    LONG Acquire(const std::string& hive_path);
    void Release() { fd_.reset(); }
    bool held() const { return static_cast<bool>(fd_); }

    // The generation, read through the held lock (stable while held).
    std::uint64_t Generation() const;
    // Writes `generation` and syncs the lock file; the lock must be held.
    LONG SetGeneration(std::uint64_t generation);

private:
    UniqueFd fd_;
};

// The directory in which wineserver keeps its socket and lock for the prefix
// `prefix_dir`: /tmp/.wine-<uid>/server-<dev hex>-<inode hex>. Empty when the
// prefix does not exist.
std::string WineServerDirectory(const std::string& prefix_dir);

// True when a process holds the wineserver lock of that prefix (F_GETLK on its
// "lock" file): a Wine server is running and owns the hive files.
bool WineServerRunning(const std::string& prefix_dir);

}  // namespace platform::hive
