// Hive files on disk: identity, whole-file read, atomic replace, the lock
// file, and wineserver detection.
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

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

FileIdentity FromStat(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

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

std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p
LONG MakeDirectories(const std::string& dir) {
    if (dir.empty()) return ERROR_SUCCESS;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    const std::string parent = DirName(dir);
    if (parent != dir) {
        const LONG r = MakeDirectories(parent);
        if (r != ERROR_SUCCESS) return r;
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ErrnoToWin32(errno);
    return ERROR_SUCCESS;
}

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
    if (!fd) return errno == ENOENT ? ERROR_SUCCESS : ErrnoToWin32(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoToWin32(errno);
    *identity = FromStat(st);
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

LONG ReplaceFile(const std::string& path, const std::string& text, FileIdentity* identity) {
    const std::string dir = DirName(path);
    LONG r = MakeDirectories(dir);
    if (r != ERROR_SUCCESS) return r;
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return ErrnoToWin32(errno);
    const std::string tmp(name.data());
    // Keep the mode of the hive we replace; a new hive gets the usual 0644.
    struct stat old;
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    struct stat st;
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text.data(), text.size()) ||
        ::fsync(fd.get()) != 0 || ::fstat(fd.get(), &st) != 0) {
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
    if (dfd) ::fsync(dfd.get());
    *identity = FromStat(st);
    return ERROR_SUCCESS;
}

LONG HiveLock::Acquire(const std::string& hive_path) {
    fd_.reset();
    const LONG r = MakeDirectories(DirName(hive_path));
    if (r != ERROR_SUCCESS) return r;
    const std::string lock_path = hive_path + ".lock";
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return ErrnoToWin32(errno);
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
    if (!fd) fd.reset(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd.get(), F_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

}  // namespace platform::hive
