// Name mapping between Linux and Win32 names, errno to Win32 codes, and file
// time conversions: the small shared mechanics of the file layer.
#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

namespace {

// Characters Windows forbids in a name and Linux allows ("/" cannot occur in
// a Linux name, so it is not here).
constexpr bool IsForbiddenInWin32Name(unsigned char c) {
    return c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|';
}

// U+F000 + c in UTF-8 is EF, 80 + (c >> 6), 80 + (c & 3F) for c < 0x80.
constexpr unsigned char kPrivateLead = 0xEF;

}  // namespace

// Each forbidden byte becomes the three UTF-8 bytes of U+F000 + c. For example ':' (0x3A) becomes
// EF 80 BA and '\' (0x5C) becomes EF 81 9C. All other bytes, including multibyte UTF-8, are copied
// unchanged.
std::string ToWindowsName(std::string_view hostName) {
    std::string out;
    out.reserve(hostName.size() + 4);
    for (unsigned char c : hostName) {
        if (IsForbiddenInWin32Name(c)) {
            out += static_cast<char>(kPrivateLead);
            out += static_cast<char>(0x80 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reverses ToWindowsName, but decodes a triple only when it stands for a forbidden character. So
// EF 81 81, which would give 'A', is kept as those three bytes.
std::string ToHostName(std::string_view windowsName) {
    std::string out;
    out.reserve(windowsName.size());
    for (size_t i = 0; i < windowsName.size(); ++i) {
        const auto c = static_cast<unsigned char>(windowsName[i]);
        // The bound makes sure both following bytes exist before they are read. A lead byte too
        // near the end is copied as is.
        if (c == kPrivateLead && i + 2 < windowsName.size()) {
            const auto b1 = static_cast<unsigned char>(windowsName[i + 1]);
            const auto b2 = static_cast<unsigned char>(windowsName[i + 2]);
            // 0x80 and 0x81 are the only second bytes ToWindowsName writes, since a forbidden
            // character is below 0x80 and its top bits are 0 or 1.
            if ((b1 == 0x80 || b1 == 0x81) && (b2 & 0xC0) == 0x80) {
                const unsigned char ch = static_cast<unsigned char>(((b1 & 0x3F) << 6) | (b2 & 0x3F));
                if (IsForbiddenInWin32Name(ch)) {
                    out += static_cast<char>(ch);
                    i += 2;
                    continue;
                }
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Several errno values share one Win32 code. Any errno not listed becomes ERROR_INVALID_FUNCTION.
LONG Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case EAGAIN: return ERROR_LOCK_VIOLATION;
        case EIO: return ERROR_READ_FAULT;
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        case EXDEV: return ERROR_NOT_SUPPORTED;
        case ENXIO:
        case ENODEV: return ERROR_PATH_NOT_FOUND;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
        case ESTALE: return ERROR_BAD_NETPATH;
        default: return ERROR_INVALID_FUNCTION;
    }
}

// Splits ENOENT by whether the parent is a directory. Trailing slashes are trimmed first, so
// "/a/b/c/" checks "/a/b" and "/x" checks "/". A missing or non-directory parent gives
// ERROR_PATH_NOT_FOUND.
LONG Win32ErrorForPath(int err, const std::string& hostPath) {
    if (err != ENOENT) return Win32ErrorFromErrno(err);
    std::string_view p = hostPath;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ERROR_FILE_NOT_FOUND;  // relative, "." exists
    const std::string parent = slash == 0 ? std::string("/") : std::string(p.substr(0, slash));
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

namespace {
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
}  // namespace

// ticks = seconds * 10^7 + nanoseconds / 100 + kEpochDelta; Unix time 0 gives 116444736000000000.
// Anything before 1601 clamps to 0, and the 64-bit value is split into low and high DWORDs.
FILETIME UnixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    const std::int64_t ticks = seconds * kTicksPerSecond + nanoseconds / 100 + kEpochDelta;
    const auto u = static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

std::int64_t FileTimeToUnix(const FILETIME& ft) {
    const std::uint64_t u = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const std::int64_t ticks = static_cast<std::int64_t>(u) - kEpochDelta;
    // Floor division so that times before 1970 round towards the past.
    std::int64_t secs = ticks / kTicksPerSecond;
    // Example: ticks = -5 gives -5 / 10^7 = 0 with remainder -5, so secs becomes -1 instead of 0.
    if (ticks % kTicksPerSecond < 0) --secs;
    return secs;
}

}  // namespace platform

namespace platform {

// Example: mode 0100444 with the name ".profile" gives ARCHIVE | READONLY | HIDDEN. Only the owner
// write bit decides READONLY, and "." and ".." are never hidden.
DWORD AttributesFromMode(std::uint32_t mode, std::string_view hostName) {
    DWORD a = 0;
    if (S_ISDIR(mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(mode) || S_ISLNK(mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
    else a |= FILE_ATTRIBUTE_SYSTEM;  // devices, FIFOs, sockets
    // A link's own mode bits say nothing about write access.
    if (!S_ISLNK(mode) && (mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
    if (!hostName.empty() && hostName[0] == '.' && hostName != "." && hostName != "..") {
        a |= FILE_ATTRIBUTE_HIDDEN;
    }
    return a != 0 ? a : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace platform
