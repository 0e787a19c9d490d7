// In-place byte writes with open(2), pwrite(2) and fsync(2).
#include "platform/file_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace platform {

namespace {

// Closes a descriptor on destruction.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reported an error (a late write error).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

BOOL Fail(LONG code, LONG* error) {
    if (error != nullptr) *error = code;
    return FALSE;
}

}  // namespace

BOOL PatchFileBytes(const char* path, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size,
                    LONG* error) {
    const std::string host = path != nullptr ? HostPath(path) : std::string();
    if (host.empty()) return Fail(ERROR_PATH_NOT_FOUND, error);
    Descriptor fd(::open(host.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return Fail(Win32ErrorForPath(errno, host), error);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(Win32ErrorFromErrno(errno), error);
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, error);
    // The flag lives inside the file: writing past its end would make a file
    // that never was a store.
    if (static_cast<std::uint64_t>(st.st_size) < offset + size) return Fail(ERROR_HANDLE_EOF, error);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(n < 0 ? Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT, error);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return Fail(Win32ErrorFromErrno(errno), error);
    if (!fd.close()) return Fail(Win32ErrorFromErrno(errno), error);
    if (error != nullptr) *error = ERROR_SUCCESS;
    return TRUE;
}

}  // namespace platform
