// FileFind: the directory-listing cursor. Walks of millions of files go
// through here, so each entry costs one readdir step and one statx relative to
// the open directory; the Win32 name is made only when asked for.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "platform/files.h"

namespace platform {

namespace {

// Deleter for UniqueDir. closedir also closes the descriptor that fdopendir took over, so Impl
// never closes dirFd itself once dir owns it.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// One listed entry as the cursor reports it. Times are whole seconds taken from statx, and name is
// kept in host form.
struct Entry {
    std::string name;
    std::uint32_t mode = 0;  // st_mode type and permission bits
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::int64_t atime = 0;
    std::int64_t btime = 0;
};

// Every field FillEntry reads, plus the mount id that OnOtherMount prefers to the device number
// when both sides report it.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME |
                                STATX_BTIME | STATX_MNT_ID;
// Entries are described as they are: a symbolic link is reported as a link rather than as its
// target, and the walk does not trigger an automount point.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

void FillEntry(const struct statx& sx, Entry* e) {
    e->mode = sx.stx_mode;
    e->size = sx.stx_size;
    e->mtime = sx.stx_mtime.tv_sec;
    e->atime = sx.stx_atime.tv_sec;
    // Zero when the file system reports no birth time, since stx_btime carries no value then.
    e->btime = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : 0;
}

// Fallback mode used when statx on an entry fails. The type comes from readdir's d_type and the
// permission bits are fixed, so IsDirectory still works. DT_UNKNOWN falls into the regular-file
// case.
std::uint32_t ModeFromDirentType(unsigned char t) {
    switch (t) {
        case DT_DIR: return S_IFDIR | 0700;
        case DT_LNK: return S_IFLNK | 0700;
        case DT_CHR: return S_IFCHR | 0600;
        case DT_BLK: return S_IFBLK | 0600;
        case DT_FIFO: return S_IFIFO | 0600;
        case DT_SOCK: return S_IFSOCK | 0600;
        default: return S_IFREG | 0600;
    }
}

bool IsDotsName(std::string_view n) { return n == "." || n == ".."; }

// Folds only A to Z, so the non-ASCII bytes of a UTF-8 name must match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Win32 wildcard match: "*" any run, "?" one character, letters without
// regard to case. Compared against the Win32 form of the name.
bool WildcardMatch(std::string_view mask, std::string_view name) {
    // starM and starN remember the last '*' and the name position it was tried at. A later
    // mismatch backtracks by letting that star swallow one more character, and only the latest
    // star is kept.
    size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            // Example: mask "*.txt" on "a.b.txt". The star first matches nothing and the literal
            // '.' fails on 'a'. Each retry here moves starN one further, until ".txt" lines up at
            // position 3 and the match succeeds.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Trailing stars may match nothing, so "abc*" matches "abc". Any other unconsumed mask
    // character means no match.
    return m == mask.size();
}

// Both spellings that list every entry. "*.*" is kept away from WildcardMatch, which would require
// a dot in the name and so drop names without one.
bool IsListAll(std::string_view last) { return last == "*" || last == "*.*"; }

}  // namespace

// Cursor state. Start opens the folder and reads one entry ahead into next. Each FindNextFile
// moves next into current and reads another, so its result tells whether more entries follow the
// one just made current.
struct FileFind::Impl {
    std::shared_ptr<const DriveTable> table;
    UniqueDir dir;
    // The same descriptor that dir owns. It must be set to -1 whenever dir is reset, because
    // Advance and the single-name lookup use it only while dir is open.
    int dirFd = -1;
    std::uint64_t mountId = 0;
    bool haveMountId = false;
    dev_t device = 0;
    Entry folderSelf;  // "." costs no second stat

    std::string folderShown;  // what GetFilePath puts before the name
    char separator = '\\';
    bool hostView = false;     // FindFileHost: paths stay in host form
    std::string mask;          // empty: every entry
    bool singleName = false;   // the pattern named one entry

    Entry current;
    Entry next;
    bool haveCurrent = false;
    bool haveNext = false;
    // Win32 code of the last failure, or ERROR_NO_MORE_FILES once the listing is exhausted; read
    // through GetLastError.
    LONG lastError = ERROR_SUCCESS;

    // Leaves table, folderShown, separator, hostView and lastError untouched, so GetLastError
    // still reports why Start failed after Start resets.
    void Reset() {
        dir.reset();
        dirFd = -1;
        haveCurrent = haveNext = false;
        singleName = false;
        mask.clear();
    }

    // Opens the host folder; ERROR_SUCCESS or why not.
    LONG Open(const std::string& hostFolder) {
        // An empty folder means the current directory, as for a pattern with no separator.
        const int fd = ::open(hostFolder.empty() ? "." : hostFolder.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            // A missing folder is reported as a missing path, rather than whatever
            // Win32ErrorFromErrno gives for ENOENT.
            return err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
        }
        // On success the DIR owns fd. On failure fd is still ours, so it is closed below.
        dir.reset(::fdopendir(fd));
        if (!dir) {
            const int err = errno;
            ::close(fd);
            return Win32ErrorFromErrno(err);
        }
        dirFd = fd;
        struct statx sx {};
        // The folder's own statx gives the mount id and device that OnOtherMount compares entries
        // against, and also the details reported for ".".
        if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &sx) != 0) return Win32ErrorFromErrno(errno);
        haveMountId = (sx.stx_mask & STATX_MNT_ID) != 0;
        mountId = sx.stx_mnt_id;
        device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        FillEntry(sx, &folderSelf);
        folderSelf.name.assign(1, '.');  // GCC 12 at -O3 warns falsely on a literal here
        return ERROR_SUCCESS;
    }

    // Another mount's root inside this folder (a mount point) is no entry of
    // ours; ".." at a drive root is on the parent file system but is listed.
    bool OnOtherMount(const struct statx& sx) const {
        // Mount ids are compared only when both the folder and the entry report one; otherwise the
        // device numbers decide.
        if (haveMountId && (sx.stx_mask & STATX_MNT_ID) != 0) return sx.stx_mnt_id != mountId;
        return makedev(sx.stx_dev_major, sx.stx_dev_minor) != device;
    }

    // Reads the next listed entry into `next`.
    void Advance() {
        // Skips entries that fail the mask, vanish between readdir and statx, or lie on another
        // mount, and stops at the first kept entry. At the end of the directory it closes the
        // stream, so later calls return at once with haveNext false.
        haveNext = false;
        if (!dir) return;
        while (const dirent* d = ::readdir(dir.get())) {
            const std::string_view name = d->d_name;
            // The mask is matched against the Win32 form of the name, because the caller's pattern
            // is written in Win32 terms.
            if (!mask.empty() && !WildcardMatch(mask, ToWindowsName(name))) continue;
            // "." reuses the folder's details read in Open instead of a second statx; ".." is
            // stat'ed like any other name.
            if (name == ".") {
                next = folderSelf;
                haveNext = true;
                return;
            }
            struct statx sx {};
            // Relative to dirFd, so no full path is built for each entry.
            if (::statx(dirFd, d->d_name, kStatxFlags, kStatxMask, &sx) != 0) {
                if (errno == ENOENT) continue;  // removed since readdir
                // A folder we may read but not search: names without details.
                next.name.assign(name);
                next.mode = ModeFromDirentType(d->d_type);
                next.size = 0;
                next.mtime = next.atime = next.btime = 0;
                haveNext = true;
                return;
            }
            if (name != ".." && OnOtherMount(sx)) continue;
            next.name.assign(name);
            FillEntry(sx, &next);
            haveNext = true;
            return;
        }
        dir.reset();
        dirFd = -1;
    }

    // The last component decides the mode. Empty, "*" or "*.*" lists everything; a component with
    // * or ? becomes the mask; anything else names one entry, which is stat'ed directly. Returns
    // false with lastError set on failure, and a listing with no match gives ERROR_FILE_NOT_FOUND.
    bool Start(const std::string& hostFolder, std::string_view lastComponent) {
        lastError = Open(hostFolder);
        if (lastError != ERROR_SUCCESS) {
            Reset();
            return false;
        }
        if (!lastComponent.empty() && !IsListAll(lastComponent)) {
            if (lastComponent.find_first_of("*?") != std::string_view::npos) {
                mask.assign(lastComponent);
            } else {
                // A single name needs no directory stream. The entry is read at once and the
                // stream is closed, so the first FindNextFile makes it current and returns false.
                singleName = true;
                // The name is turned into host form first, so a Win32 spelling is looked up under
                // its host spelling.
                const std::string host = ToHostName(lastComponent);
                struct statx sx {};
                if (::statx(dirFd, host.c_str(), kStatxFlags, kStatxMask, &sx) != 0) {
                    lastError = Win32ErrorFromErrno(errno);
                    Reset();
                    return false;
                }
                // Stores the host name, so GetFileName converts it back to Win32 form like any
                // listed entry.
                next.name = host;
                FillEntry(sx, &next);
                haveNext = true;
                dir.reset();
                dirFd = -1;
                return true;
            }
        }
        // Reads one entry ahead, so a search that matches nothing fails here rather than on the
        // first FindNextFile.
        Advance();
        if (!haveNext) {
            lastError = ERROR_FILE_NOT_FOUND;
            Reset();
            return false;
        }
        return true;
    }
};

FileFind::FileFind() : impl_(std::make_unique<Impl>()) {}
FileFind::FileFind(std::shared_ptr<const DriveTable> table) : impl_(std::make_unique<Impl>()) {
    impl_->table = std::move(table);
}
FileFind::~FileFind() = default;

// Splits the pattern at its last backslash or slash into folder and last component. The separator
// found is reused when GetFilePath joins names, so results keep the caller's style.
bool FileFind::FindFile(std::string_view pattern) {
    Impl& f = *impl_;
    f.Reset();
    const size_t sep = pattern.find_last_of("\\/");
    std::string_view folder = sep == std::string_view::npos ? std::string_view() : pattern.substr(0, sep);
    const std::string_view last = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
    f.separator = sep == std::string_view::npos ? '\\' : pattern[sep];
    // "X:\*": the folder is the drive root, which needs its separator kept.
    std::string folderForHost(folder);
    // Example: "C:\*" gives folder "C:" and folderForHost "C:\"; "\*" gives an empty folder and
    // folderForHost "\".
    if (sep != std::string_view::npos && (folder.empty() || (folder.size() == 2 && folder[1] == ':'))) {
        folderForHost = std::string(pattern.substr(0, sep + 1));
    }
    // "/*" lists "/", whose entries are "/name", not "name".
    f.folderShown.assign(folder.empty() && sep != std::string_view::npos ? pattern.substr(0, 1) : folder);
    f.hostView = false;

    std::string host;
    std::string_view probe = folderForHost;
    // Drive-letter and UNC folders go through the drive table; any other path is mapped by
    // HostPath alone.
    const bool needsTable = (probe.size() >= 2 && probe[1] == ':') ||
                            (probe.size() >= 2 && probe[0] == '\\' && probe[1] == '\\');
    if (needsTable) {
        // The table is loaded on first need and kept, since Reset does not clear it, so later
        // searches on this FileFind reuse it.
        if (!f.table) f.table = std::make_shared<const DriveTable>(DriveTable::Load());
        if (!f.table->toHostPath(folderForHost, &host)) {
            f.lastError = ERROR_PATH_NOT_FOUND;
            return false;
        }
    } else {
        host = HostPath(folderForHost);
    }
    return f.Start(host, last);
}

// Lists a folder given in host form: every entry, no mask, and paths joined with '/' using host
// names unconverted. Trailing slashes are dropped from the shown folder, except for "/" itself.
bool FileFind::FindFileHost(const std::string& hostFolder) {
    Impl& f = *impl_;
    f.Reset();
    f.folderShown = hostFolder;
    while (f.folderShown.size() > 1 && f.folderShown.back() == '/') f.folderShown.pop_back();
    f.separator = '/';
    f.hostView = true;
    return f.Start(hostFolder, "");
}

// Makes the read-ahead entry current and reads the next one. A false result still leaves a valid
// current entry, so the caller handles it before leaving its loop. Calling again after that
// returns false and leaves current unchanged.
bool FileFind::FindNextFile() {
    Impl& f = *impl_;
    if (!f.haveNext) {
        f.lastError = ERROR_NO_MORE_FILES;
        return false;
    }
    // A swap rather than a copy, so the old current's string buffer is reused when Advance assigns
    // the next name.
    std::swap(f.current, f.next);
    f.haveCurrent = true;
    f.Advance();
    if (!f.haveNext) f.lastError = ERROR_NO_MORE_FILES;
    return f.haveNext;
}

void FileFind::Close() { impl_->Reset(); }

std::string FileFind::GetFileName() const { return ToWindowsName(impl_->current.name); }
const std::string& FileFind::GetHostName() const { return impl_->current.name; }

std::string FileFind::GetFilePath() const {
    const Impl& f = *impl_;
    std::string path = f.folderShown;
    // Adds a separator only when the shown folder does not already end in one, so "/" plus "etc"
    // gives "/etc", not "//etc".
    if (!path.empty() && path.back() != f.separator) path += f.separator;
    path += f.hostView ? f.current.name : ToWindowsName(f.current.name);
    return path;
}

bool FileFind::IsDirectory() const { return S_ISDIR(impl_->current.mode); }
bool FileFind::IsDots() const { return IsDotsName(impl_->current.name); }
std::uint64_t FileFind::GetLength() const { return impl_->current.size; }
std::int64_t FileFind::GetCreationTime() const { return impl_->current.btime; }
std::int64_t FileFind::GetLastWriteTime() const { return impl_->current.mtime; }
std::int64_t FileFind::GetLastAccessTime() const { return impl_->current.atime; }
LONG FileFind::GetLastError() const { return impl_->lastError; }

// Computed on each call from the stored mode and host name; the cursor stores no attributes of its
// own.
DWORD FileFind::GetAttributes() const {
    const Entry& e = impl_->current;
    return AttributesFromMode(e.mode, e.name);
}

}  // namespace platform
