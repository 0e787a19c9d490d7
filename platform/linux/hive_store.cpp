// Hive files on disk: identity, whole-file read, atomic replace, the lock
// file and its write generation, and wineserver detection.
#include "platform/linux/hive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/winerror.h"

namespace platform::hive {

// Closes the descriptor already held, if any, before taking `fd`, so re-pointing a UniqueFd never
// leaks the old one.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Seconds and nanoseconds are folded into one count; tv_sec 2 with tv_nsec 5 gives 2000000005.
// Device, inode, size and that count together make up the identity.
FileIdentity FromStat(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

// Only the listed errno values get a specific Win32 code; any other becomes
// ERROR_REGISTRY_IO_FAILED.
LONG ErrnoToWin32(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
        case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// "a/b" gives "a", "/a" gives "/", "a" gives ".", and "a/" gives "a".
std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p
LONG MakeDirectories(const std::string& dir) {
    // The recursion stops at a directory that exists, or where DirName returns its own argument
    // ("/" or "."). Something on the path that exists but is not a directory gives
    // ERROR_PATH_NOT_FOUND.
    if (dir.empty()) return ERROR_SUCCESS;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    const std::string parent = DirName(dir);
    if (parent != dir) {
        const LONG r = MakeDirectories(parent);
        if (r != ERROR_SUCCESS) return r;
    }
    // EEXIST counts as success because the directory may appear between the stat above and this
    // mkdir.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ErrnoToWin32(errno);
    return ERROR_SUCCESS;
}

// write may take fewer bytes than asked, so it loops until all are written. EINTR retries; any
// other error returns false and leaves errno for the caller to read.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return FileIdentity{};
    return FromStat(st);
}

LONG ReadWholeFile(const std::string& path, std::string* text, FileIdentity* identity) {
    text->clear();
    *identity = FileIdentity{};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing file is not an error. It yields empty text and a default identity, so an absent
    // hive reads as an empty one.
    if (!fd) return errno == ENOENT ? ERROR_SUCCESS : ErrnoToWin32(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoToWin32(errno);
    *identity = FromStat(st);
    // The buffer starts at the stat size and grows by 64 KiB whenever full, so bytes added after
    // the fstat are still read until read returns 0. A 100-byte file reads 100 bytes, grows to
    // 65636, gets 0, and is trimmed back to 100.
    text->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (true) {
        if (got == text->size()) text->resize(text->size() + 65536);
        const ssize_t r = ::read(fd.get(), text->data() + got, text->size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return ERROR_CANTREAD;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    text->resize(got);
    return ERROR_SUCCESS;
}

// The text goes to a temporary file in the same directory, which is synced and then renamed over
// `path`. Readers therefore see either the old file or the new one, never a partial write.
LONG ReplaceFile(const std::string& path, const std::string& text, FileIdentity* identity) {
    const std::string dir = DirName(path);
    LONG r = MakeDirectories(dir);
    if (r != ERROR_SUCCESS) return r;
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkostemp fills in the XXXXXX and creates the file exclusively, so concurrent writers each
    // get a distinct temporary file.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return ErrnoToWin32(errno);
    const std::string tmp(name.data());
    // Keep the mode of the hive we replace; a new hive gets the usual 0644.
    struct stat old;
    // Only the permission, setuid, setgid and sticky bits are carried over.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    struct stat st;
    // The identity is taken from the temporary file before the rename. The rename keeps the inode,
    // so this identity describes the file now at `path`.
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text.data(), text.size()) ||
        ::fsync(fd.get()) != 0 || ::fstat(fd.get(), &st) != 0) {
        // errno here comes from whichever call in the chain failed.
        r = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_CANTWRITE;
        ::unlink(tmp.c_str());
        return r;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        r = ErrnoToWin32(errno);
        ::unlink(tmp.c_str());
        return r;
    }
    // The rename is durable only once the folder is.
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed directory sync is ignored; the hive has already been replaced.
    if (dfd) ::fsync(dfd.get());
    *identity = FromStat(st);
    return ERROR_SUCCESS;
}

// The record is the 8-byte magic, then the generation as 8 little-endian bytes, then its bitwise
// complement in the same form. Generation 1 gives 01 00 00 00 00 00 00 00 followed by FE FF FF FF
// FF FF FF FF.
std::string EncodeGeneration(std::uint64_t generation) {
    std::string out(kGenerationMagic, 8);
    const std::uint64_t check = ~generation;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((generation >> (8 * i)) & 0xFF));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((check >> (8 * i)) & 0xFF));
    return out;
}

std::uint64_t DecodeGeneration(const char* bytes, std::size_t size) {
    // A short buffer, a wrong magic or a complement that does not match all decode as 0, so a torn
    // or absent record reads as generation 0.
    if (size < kGenerationSize || std::memcmp(bytes, kGenerationMagic, 8) != 0) return 0;
    std::uint64_t generation = 0, check = 0;
    // The loop walks from the highest byte down, shifting left, to rebuild the little-endian
    // values.
    for (int i = 7; i >= 0; --i) {
        generation = (generation << 8) | static_cast<unsigned char>(bytes[8 + i]);
        check = (check << 8) | static_cast<unsigned char>(bytes[16 + i]);
    }
    return check == ~generation ? generation : 0;
}

namespace {

std::uint64_t ReadGenerationFd(int fd) {
    char buf[kGenerationSize];
    std::size_t got = 0;
    while (got < sizeof buf) {
        // pread reads from offset 0 whatever the descriptor's position. A short file ends the
        // loop, and DecodeGeneration turns the short buffer into 0.
        const ssize_t r = ::pread(fd, buf + got, sizeof buf - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return DecodeGeneration(buf, got);
}

}  // namespace

// The lock file stays open between calls. `reopen` forces the path to be opened again; if that
// open fails, the result is 0.
std::uint64_t GenerationReader::Read(const std::string& hive_path, bool reopen) {
    if (reopen || !fd_) {
        const std::string lock_path = hive_path + ".lock";
        fd_.reset(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    return fd_ ? ReadGenerationFd(fd_.get()) : 0;
}

// Returns 0 when no lock is held.
std::uint64_t HiveLock::Generation() const { return fd_ ? ReadGenerationFd(fd_.get()) : 0; }

LONG HiveLock::SetGeneration(std::uint64_t generation) {
    if (!fd_) return ERROR_INVALID_HANDLE;
    const std::string record = EncodeGeneration(generation);
    std::size_t done = 0;
    while (done < record.size()) {
        // pwrite at offset 0 overwrites the record in place, whatever the file position.
        const ssize_t w = ::pwrite(fd_.get(), record.data() + done, record.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_CANTWRITE;
        done += static_cast<std::size_t>(w);
    }
    // A lock file repaired from something longer keeps only the record.
    struct stat st;
    // The file is truncated only when it is longer than the record.
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > off_t(kGenerationSize) &&
        ::ftruncate(fd_.get(), off_t(kGenerationSize)) != 0) {
        return ERROR_CANTWRITE;
    }
    // Synced before the rename it announces, so that after a crash the
    // counter on disk is never older than the hive it describes.
    if (::fdatasync(fd_.get()) != 0) return ERROR_CANTWRITE;
    return ERROR_SUCCESS;
}

LONG HiveLock::Acquire(const std::string& hive_path) {
    // Any lock already held is dropped first, so a failure below leaves this object holding none.
    fd_.reset();
    const LONG r = MakeDirectories(DirName(hive_path));
    if (r != ERROR_SUCCESS) return r;
    const std::string lock_path = hive_path + ".lock";
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return ErrnoToWin32(errno);
    // LOCK_EX blocks until other holders release the lock. The lock lasts as long as fd_ keeps the
    // descriptor, and the file's contents are left untouched.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return ERROR_LOCK_VIOLATION;
    }
    fd_ = std::move(fd);
    return ERROR_SUCCESS;
}

std::string WineServerDirectory(const std::string& prefix_dir) {
    struct stat st;
    if (::stat(prefix_dir.c_str(), &st) != 0) return std::string();
    char buf[128];
    // The path is built from the user id and the prefix's device and inode in hex. Uid 1000,
    // device 0x803 and inode 0x1a2 give "/tmp/.wine-1000/server-803-1a2".
    std::snprintf(buf, sizeof buf, "/tmp/.wine-%u/server-%llx-%llx", unsigned(::getuid()),
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return buf;
}

bool WineServerRunning(const std::string& prefix_dir) {
    const std::string dir = WineServerDirectory(prefix_dir);
    if (dir.empty()) return false;
    const std::string lock = dir + "/lock";
    // Opened read-write because F_GETLK asks about a write lock, which needs a
    // descriptor that could take one.
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
    // Falls back to read-only when read-write is refused.
    if (!fd) fd.reset(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // F_GETLK reports a conflicting lock held by another process and leaves l_type as F_UNLCK when
    // there is none. A query failure counts as not running.
    if (::fcntl(fd.get(), F_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

}  // namespace platform::hive
