// File operations on Win32 paths with Win32 results.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failed close (a full disk on NFS) is seen.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Removes the temporary copy unless the copy was renamed into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { path_.clear(); }

private:
    std::string path_;
};

BOOL Fail(LONG code, LONG* error) {
    if (error != nullptr) *error = code;
    return FALSE;
}

BOOL Succeed(LONG* error) {
    if (error != nullptr) *error = ERROR_SUCCESS;
    return TRUE;
}

// Resolves a Win32 path; an unknown drive or share fails as Win32 does.
bool Resolve(const char* path, std::string* host, LONG* error) {
    if (path == nullptr || *path == 0) {
        Fail(ERROR_INVALID_PARAMETER, error);
        return false;
    }
    *host = HostPath(path);
    if (host->empty()) {
        Fail(ERROR_PATH_NOT_FOUND, error);
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CopyData(int in, int out) {
    // copy_file_range shares extents where the file system can; plain reads
    // and writes cover the rest (and kernels or file systems without it).
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
        return false;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof(buf));
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

// Copies host file `from` to `to` through a temporary name in the target's
// folder; with noReplace an existing `to` fails with ERROR_FILE_EXISTS.
LONG CopyHostFile(const std::string& from, const std::string& to, bool noReplace) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Win32ErrorForPath(errno, from);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;

    struct stat existing {};
    if (::stat(to.c_str(), &existing) == 0) {
        if (noReplace) return ERROR_FILE_EXISTS;
        if (S_ISDIR(existing.st_mode)) return ERROR_ACCESS_DENIED;
    }

    std::string temp = FolderOf(to) + "/." + NameOf(to) + ".ovcopy.XXXXXX";
    if (temp.size() - FolderOf(to).size() > NAME_MAX + 1) {
        temp = FolderOf(to) + "/.ovcopy.XXXXXX";
    }
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) return Win32ErrorForPath(errno, temp);
    TempFileGuard guard(temp);
    if (!CopyData(in.get(), out.get())) return Win32ErrorFromErrno(errno);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return Win32ErrorFromErrno(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return Win32ErrorFromErrno(errno);
    if (out.close() != 0) return Win32ErrorFromErrno(errno);

    if (noReplace) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                return errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorForPath(errno, to);
            }
            // No RENAME_NOREPLACE here: link() refuses an existing name too.
            if (::link(temp.c_str(), to.c_str()) != 0) {
                return errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorForPath(errno, to);
            }
            return ERROR_SUCCESS;  // the guard removes the temporary name
        }
    } else if (::rename(temp.c_str(), to.c_str()) != 0) {
        return Win32ErrorForPath(errno, to);
    }
    guard.release();
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CreateDirectoryA(const char* path, LONG* error) {
    std::string host;
    if (!Resolve(path, &host, error)) return FALSE;
    if (::mkdir(host.c_str(), 0777) != 0) {
        const int err = errno;
        // A missing parent is a missing path for mkdir, never a missing file.
        return Fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err), error);
    }
    return Succeed(error);
}

BOOL RemoveDirectoryA(const char* path, LONG* error) {
    std::string host;
    if (!Resolve(path, &host, error)) return FALSE;
    if (::rmdir(host.c_str()) != 0) return Fail(Win32ErrorForPath(errno, host), error);
    return Succeed(error);
}

BOOL DeleteFileA(const char* path, LONG* error) {
    std::string host;
    if (!Resolve(path, &host, error)) return FALSE;
    if (::unlink(host.c_str()) != 0) return Fail(Win32ErrorForPath(errno, host), error);
    return Succeed(error);
}

BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists, LONG* error) {
    std::string src, dst;
    if (!Resolve(from, &src, error) || !Resolve(to, &dst, error)) return FALSE;
    const LONG rc = CopyHostFile(src, dst, failIfExists != FALSE);
    return rc == ERROR_SUCCESS ? Succeed(error) : Fail(rc, error);
}

BOOL MoveFileA(const char* from, const char* to, LONG* error) {
    std::string src, dst;
    if (!Resolve(from, &src, error) || !Resolve(to, &dst, error)) return FALSE;
    if (::rename(src.c_str(), dst.c_str()) == 0) return Succeed(error);
    const int err = errno;
    if (err != EXDEV) {
        struct stat st {};
        // Which side is missing decides between "file" and "path" not found.
        if (err == ENOENT && ::lstat(src.c_str(), &st) == 0) return Fail(ERROR_PATH_NOT_FOUND, error);
        return Fail(Win32ErrorForPath(err, src), error);
    }
    // Across file systems a file moves as Win32 moves it: copy, then delete.
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return Fail(Win32ErrorForPath(errno, src), error);
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, error);
    const LONG rc = CopyHostFile(src, dst, false);
    if (rc != ERROR_SUCCESS) return Fail(rc, error);
    if (::unlink(src.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno), error);
    return Succeed(error);
}

DWORD GetFileAttributesA(const char* path) {
    if (path == nullptr) return INVALID_FILE_ATTRIBUTES;
    const std::string host = HostPath(path);
    if (host.empty()) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    std::string name = NameOf(host);
    return AttributesFromMode(st.st_mode, name);
}

}  // namespace platform
