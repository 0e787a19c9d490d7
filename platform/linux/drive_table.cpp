// The drive table: drive letters from Wine's dosdevices/ folder or from the
// mount table, the path translation that rests on it, and the Win32 drive and
// volume queries.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"

namespace platform {

namespace {

// Deleter for the unique_ptr that holds the dosdevices listing, so the DIR handle is closed on
// every return path of FromRegistryDirectory.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// One parsed mountinfo line. major and minor stay 0 when the device field cannot be read, and
// SysfsRemovable treats 0 as no device.
struct MountRecord {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the part of the file system mounted here
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string UnescapeMountField(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded: "\040" gives (0<<6)|(4<<3)|0
        // = 32, a space, and i then skips the three digits. A lone backslash, or one with fewer
        // digits after it, is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits on runs of spaces only and drops empty fields, so "a  b" gives two fields. Tabs stay
// inside fields, which mountinfo allows because it escapes them.
std::vector<std::string_view> SplitSpaces(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Lines that do not have the mountinfo shape are skipped and reported.
std::vector<MountRecord> ParseMountInfo(const std::string& text, std::vector<std::string>* problems) {
    std::vector<MountRecord> mounts;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        const auto f = SplitSpaces(line);
        // id parent maj:min root mountpoint options [optional...] - fstype source superoptions
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        MountRecord m;
        // Fields 0 to 5 are fixed, so the "-" separator is searched from field 6 onward. A line
        // needs at least the file-system type after "-"; a missing source leaves source empty.
        const bool shaped = f.size() >= 6 && dash + 1 < f.size();
        if (shaped) {
            const std::string devField(f[2]);
            // When the device field is not "N:N", both numbers go back to 0, so a half-read value
            // never reaches the sysfs lookup or the duplicate check.
            if (std::sscanf(devField.c_str(), "%u:%u", &m.major, &m.minor) != 2) {
                m.major = m.minor = 0;
            }
            m.root = UnescapeMountField(f[3]);
            m.mountPoint = UnescapeMountField(f[4]);
            m.fsType = std::string(f[dash + 1]);
            if (dash + 2 < f.size()) m.source = UnescapeMountField(f[dash + 2]);
        }
        // Only records with an absolute mount point are kept. lineNo also counts empty lines, so
        // the reported number is the line's place in the text.
        if (!shaped || m.mountPoint.empty() || m.mountPoint[0] != '/') {
            if (problems != nullptr) {
                problems->push_back("mount table line " + std::to_string(lineNo) +
                                    " is not understood and was skipped");
            }
            continue;
        }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Exact, case-sensitive match against a fixed list; any type not listed counts as local.
bool IsNetworkFs(std::string_view t) {
    static constexpr std::array<std::string_view, 20> kNetwork = {
        "nfs",       "nfs4",        "cifs",      "smb3",         "smbfs",
        "sshfs",     "fuse.sshfs",  "9p",        "afs",          "ceph",
        "glusterfs", "fuse.glusterfs", "davfs",  "fuse.davfs2",  "lustre",
        "ncpfs",     "coda",        "fuse.rclone", "fuse.s3fs", "ocfs2"};
    return std::find(kNetwork.begin(), kNetwork.end(), t) != kNetwork.end();
}

// File systems without a device of their own, and read-only images that
// change only with their package: never drives.
bool IsPseudoFs(std::string_view t) {
    static constexpr std::array<std::string_view, 32> kPseudo = {
        "proc",     "sysfs",      "tmpfs",      "devtmpfs",  "devpts",    "cgroup",
        "cgroup2",  "securityfs", "debugfs",    "tracefs",   "configfs",  "fusectl",
        "mqueue",   "hugetlbfs",  "pstore",     "bpf",       "binfmt_misc", "autofs",
        "rpc_pipefs", "nsfs",     "efivarfs",   "ramfs",     "overlay",   "aufs",
        "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "selinuxfs", "rootfs",
        "nfsd",     "zfs"};
    return std::find(kPseudo.begin(), kPseudo.end(), t) != kPseudo.end();
}

bool IsOpticalFs(std::string_view t) { return t == "iso9660" || t == "udf"; }

// Reads the whole file as bytes. It is false only when the file cannot be opened, so an empty file
// gives true with "".
bool ReadTextFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// Looks under /sys/dev/block/MAJ:MIN. For 8:1 it reads 8:1/removable, and failing that
// 8:1/../removable, the whole disk's flag. Only a first character '1' counts as removable.
bool SysfsRemovable(unsigned major, unsigned minor) {
    if (major == 0) return false;
    const std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::string text;
    // A partition carries no flag of its own; its disk, one level up, does.
    if (!ReadTextFile(base + "/removable", &text) && !ReadTextFile(base + "/../removable", &text)) {
        return false;
    }
    return !text.empty() && text[0] == '1';
}

// The order decides the type: a network type wins over an optical one, and an optical one over the
// removable flag, so a removable device holding iso9660 is DRIVE_CDROM.
UINT TypeOfMount(const MountRecord& m) {
    if (IsNetworkFs(m.fsType)) return DRIVE_REMOTE;
    if (IsOpticalFs(m.fsType)) return DRIVE_CDROM;
    if (SysfsRemovable(m.major, m.minor)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// stat follows links, and a missing path gives false. So only something that exists and is not a
// folder is reported.
bool IsExistingNonDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether `path` lies at or below `mountPoint`, component-wise.
bool IsUnder(const std::string& path, const std::string& mountPoint) {
    // The test is component-wise: "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab"; "/"
    // holds every absolute path.
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The mount that holds `path`: the longest mount point above it, the last
// mounted on a tie (it hides the earlier ones).
const MountRecord* MountHolding(const std::vector<MountRecord>& mounts, const std::string& path) {
    const MountRecord* best = nullptr;
    for (const MountRecord& m : mounts) {
        // ">=" lets a later mount point of equal length replace an earlier one, as later mountinfo
        // lines hide earlier ones on the same point.
        if (IsUnder(path, m.mountPoint) && (best == nullptr || m.mountPoint.size() >= best->mountPoint.size())) {
            best = &m;
        }
    }
    return best;
}

// On failure this returns "" and, when problems is given, records errno's text. The caller then
// parses "" into no mounts at all.
std::string LiveMountInfo(std::vector<std::string>* problems) {
    std::string text;
    if (!ReadTextFile("/proc/self/mountinfo", &text) && problems != nullptr) {
        problems->push_back(std::string("cannot read /proc/self/mountinfo: ") + std::strerror(errno));
    }
    return text;
}

std::string RealPath(const std::string& path) {
    // realpath with a null buffer allocates the result, which the unique_ptr frees. A path that
    // cannot be resolved, such as a dangling link, gives "".
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// ASCII-only case mapping, so the locale never changes how drive letters compare.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSep(char c) { return c == '\\' || c == '/'; }

// Wine's names for the types of HKLM\Software\Wine\Drives.
bool WineDriveType(const std::string& name, UINT* type) {
    std::string n;
    for (char c : name) n += LowerAscii(c);
    // Compared after lowering, so "CDROM" and "cdrom" both give DRIVE_CDROM. Any other name leaves
    // *type untouched and returns false.
    if (n == "hd") *type = DRIVE_FIXED;
    else if (n == "network") *type = DRIVE_REMOTE;
    else if (n == "floppy") *type = DRIVE_REMOVABLE;
    else if (n == "cdrom") *type = DRIVE_CDROM;
    else if (n == "ramdisk") *type = DRIVE_RAMDISK;
    else return false;
    return true;
}

std::string RegistryDriveTypeName(HKEY drives, char letter) {
    // The value name is the lower-case letter and a colon: letter 'D' queries "d:".
    const char valueName[3] = {LowerAscii(letter), ':', 0};
    char data[64] = {};
    DWORD type = 0;
    // One byte is held back so a terminator still fits when the data fills the buffer.
    DWORD size = sizeof(data) - 1;
    if (RegQueryValueExA(drives, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return "";
    }
    // Terminates at the reported size, clamped to 63, because registry string data need not end in
    // a zero byte.
    data[std::min<DWORD>(size, sizeof(data) - 1)] = 0;
    return std::string(data);
}

// Components of a Win32 path after its drive or share, with "." dropped and
// ".." taken back lexically (never above the root), each mapped to its host
// name.
std::string JoinHostComponents(std::string root, std::string_view rest) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSep(rest[i])) ++i;
        const size_t start = i;
        while (i < rest.size() && !IsSep(rest[i])) ++i;
        const std::string_view comp = rest.substr(start, i - start);
        // Empty components (doubled separators) and "." are dropped, and ".." on an empty list
        // stays at the root. Root "/mnt/d" with rest "\a\..\b\.\c" gives parts {b, c}, so the
        // result is "/mnt/d/b/c"; "\..\x" gives "/mnt/d/x".
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(ToHostName(comp));
    }
    for (const std::string& p : parts) {
        // A slash is added only when root does not already end in one, so root "/" joined with "a"
        // gives "/a", not "//a".
        if (root.empty() || root.back() != '/') root += '/';
        root += p;
    }
    return root;
}

std::string PosixHostPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    // A leading separator makes the result absolute, separator runs collapse and trailing ones are
    // dropped: "\tmp\\x\" gives "/tmp/x", "a\b" gives "a/b" and "" gives "".
    if (!path.empty() && IsSep(path[0])) out += '/';
    while (i < path.size()) {
        while (i < path.size() && IsSep(path[i])) ++i;
        const size_t start = i;
        while (i < path.size() && !IsSep(path[i])) ++i;
        if (i == start) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += ToHostName(path.substr(start, i - start));
    }
    return out;
}

enum class PathKind { kDrive, kUnc, kPosix };

// Strips the "\\?\" and "\\.\" prefixes and tells which kind `p` is.
PathKind Classify(std::string_view* p) {
    std::string_view s = *p;
    // A "\\?\" or "\\.\" prefix is removed first. After it, "UNC" or "unc" plus either separator
    // marks a share path; anything else is classified as usual, so "\\?\C:\x" is a drive path.
    if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '?' || s[2] == '.') && s[3] == '\\') {
        s.remove_prefix(4);
        if (s.size() >= 4 && (s.substr(0, 3) == "UNC" || s.substr(0, 3) == "unc") && IsSep(s[3])) {
            s.remove_prefix(4);
            *p = s;
            return PathKind::kUnc;
        }
    } else if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        s.remove_prefix(2);
        *p = s;
        return PathKind::kUnc;
    }
    *p = s;
    // Any ASCII letter followed by a colon is a drive path, lower case included; find upper-cases
    // the letter later.
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') return PathKind::kDrive;
    return PathKind::kPosix;
}

}  // namespace

DriveTable DriveTable::FromMountTable(const std::string& mountinfoText) {
    DriveTable table;
    const std::vector<MountRecord> mounts = ParseMountInfo(mountinfoText, &table.problems_);
    // A later mount on the same point hides the earlier one.
    auto hidden = [&](size_t i) {
        for (size_t j = i + 1; j < mounts.size(); ++j) {
            if (mounts[j].mountPoint == mounts[i].mountPoint) return true;
        }
        return false;
    };
    const MountRecord* rootMount = nullptr;
    // Because hidden() skips all but the last record on "/", at most one root mount is found.
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (mounts[i].mountPoint == "/" && !hidden(i)) rootMount = &mounts[i];
    }
    if (rootMount == nullptr) {
        table.problems_.push_back("the mount table has no entry for /; drive C: is / all the same");
        table.drives_.push_back(DriveEntry{'C', DRIVE_FIXED, "/", ""});
    } else {
        // C: is only ever remote or fixed; the removable and optical checks of TypeOfMount are not
        // applied to the root.
        const UINT t = IsNetworkFs(rootMount->fsType) ? DRIVE_REMOTE : DRIVE_FIXED;
        table.drives_.push_back(DriveEntry{'C', t, "/", rootMount->fsType});
    }
    // given lists the mounts that already hold a letter, the root included, for the duplicate
    // check below.
    std::vector<const MountRecord*> given;
    if (rootMount != nullptr) given.push_back(rootMount);
    char next = 'D';
    for (size_t i = 0; i < mounts.size(); ++i) {
        const MountRecord& m = mounts[i];
        if (m.mountPoint == "/" || hidden(i) || IsPseudoFs(m.fsType)) continue;
        const bool network = IsNetworkFs(m.fsType);
        // A local mount needs a source under /dev/, meaning a block device; network mounts need no
        // device source.
        if (!network && m.source.rfind("/dev/", 0) != 0) continue;  // no block device behind it
        // The same part of a file system mounted twice is one drive.
        const bool duplicate = std::any_of(given.begin(), given.end(), [&](const MountRecord* g) {
            // The "!network" term makes this false for every network mount, so two mounts of the
            // same share each get their own letter.
            return g->major == m.major && g->minor == m.minor && g->root == m.root && !network;
        });
        if (duplicate) continue;
        // A bind-mounted file (containers mount /etc/hosts so) is no drive.
        if (IsExistingNonDirectory(m.mountPoint)) continue;
        // Letters run from D to Z. Past Z each further mount is reported and skipped, and next
        // stays past 'Z'.
        if (next > 'Z') {
            table.problems_.push_back("no drive letter left for " + m.mountPoint);
            continue;
        }
        // Example: "/" on ext4, then /home from /dev/sda2, then /proc. C: is "/", D: is /home, and
        // proc is skipped as a pseudo file system.
        table.drives_.push_back(DriveEntry{next++, TypeOfMount(m), m.mountPoint, m.fsType});
        given.push_back(&m);
    }
    return table;
}

DriveTable DriveTable::FromRegistryDirectory(const std::string& registryDir,
                                             const std::string& mountTableText) {
    const std::string dosdevices = registryDir + "/dosdevices";
    std::unique_ptr<DIR, DirCloser> dir(::opendir(dosdevices.c_str()));
    if (!dir) {
        // errno is saved at once, because the mount-table reading below can overwrite it.
        const int openError = errno;
        DriveTable table = FromMountTable(mountTableText.empty() ? LiveMountInfo(nullptr) : mountTableText);
        // A missing dosdevices/, or a non-folder in its place, is the ordinary mount-table case
        // and is not reported; any other open error is.
        if (openError != ENOENT && openError != ENOTDIR) {
            table.problems_.push_back("cannot read " + dosdevices + ": " + std::strerror(openError) +
                                      "; drives taken from the mount table");
        }
        // registryDir_ is set on this path as well, since toHostPath builds UNC links from it.
        table.registryDir_ = registryDir;
        return table;
    }
    DriveTable table;
    table.registryDir_ = registryDir;
    std::vector<std::string> mountProblems;
    // Problems in the mount text go to a separate list that is not reported, because here the
    // mount table only supplies file-system types. A failure to read the live table still goes to
    // table.problems_.
    const std::vector<MountRecord> mounts =
        ParseMountInfo(mountTableText.empty() ? LiveMountInfo(&table.problems_) : mountTableText, &mountProblems);

    // Wine keeps drive types in the registry; we can read it only when this
    // is the registry directory in force.
    RegKey wineDrives;
    // Both paths are resolved before comparing, so different spellings of the same folder match.
    // An unresolvable registryDir never matches.
    const std::string here = RealPath(registryDir);
    if (!here.empty() && here == RealPath(RegistryDirectory())) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives", 0, KEY_READ, wineDrives.put()) !=
            ERROR_SUCCESS) {
            // A failed open clears the key, so the later "if (wineDrives)" skips the registry
            // types.
            wineDrives.reset();
        }
    }

    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        // Only two-character names made of a letter and a colon count; "c::" and names such as
        // "unc" are skipped.
        if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
        const char letter = UpperAscii(name[0]);
        const std::string link = dosdevices + "/" + std::string(name);
        // realpath resolves the whole link chain. A dangling link gives "", and this branch then
        // reports where the link points.
        const std::string target = RealPath(link);
        struct stat st {};
        if (target.empty() || ::stat(target.c_str(), &st) != 0) {
            char buf[PATH_MAX];
            // readlink does not terminate the buffer, so its length n is used directly. "?" stands
            // in the message when the link itself cannot be read.
            const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
            const std::string to = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
            table.problems_.push_back("dosdevices/" + std::string(name) + " points to " + to +
                                      ", which does not exist; drive " + letter + ": left out");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            table.problems_.push_back("dosdevices/" + std::string(name) + " points to " + target +
                                      ", which is not a folder; drive " + letter + ": left out");
            continue;
        }
        DriveEntry d{letter, DRIVE_FIXED, target, ""};
        // The file-system type comes from the mount holding the resolved target, and a network
        // type makes the drive remote. A type named in the registry below overrides both.
        if (const MountRecord* m = MountHolding(mounts, target)) {
            d.fsType = m->fsType;
            if (IsNetworkFs(m->fsType)) d.type = DRIVE_REMOTE;
        }
        if (wineDrives) {
            const std::string named = RegistryDriveTypeName(wineDrives.get(), letter);
            // An unknown registry name keeps the type found so far and is reported. An empty or
            // unreadable value is silently ignored.
            if (!named.empty() && !WineDriveType(named, &d.type)) {
                table.problems_.push_back("drive " + std::string(1, letter) + ": has the unknown type \"" +
                                          named + "\" in HKLM\\Software\\Wine\\Drives; taken as fixed");
            }
        }
        table.drives_.push_back(std::move(d));
    }
    // readdir returns entries in no fixed order; sorting puts drives_ in letter order and makes
    // "C:" and "c:" adjacent for the erase below.
    std::sort(table.drives_.begin(), table.drives_.end(),
              [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    // "C:" and "c:" both present: the first wins.
    table.drives_.erase(std::unique(table.drives_.begin(), table.drives_.end(),
                                    [](const DriveEntry& a, const DriveEntry& b) { return a.letter == b.letter; }),
                        table.drives_.end());
    return table;
}

// The table is built again on every call; nothing is cached between calls.
DriveTable DriveTable::Load() { return FromRegistryDirectory(RegistryDirectory()); }

// Linear, case-insensitive lookup: 'c' finds drive C.
const DriveEntry* DriveTable::find(char letter) const {
    letter = UpperAscii(letter);
    for (const DriveEntry& d : drives_) {
        if (d.letter == letter) return &d;
    }
    return nullptr;
}

DWORD DriveTable::logicalDriveMask() const {
    DWORD mask = 0;
    for (const DriveEntry& d : drives_) {
        // Each letter sets the bit at its distance from 'A': drives C and D give bits 2 and 3, a
        // mask of 0xC.
        if (d.letter >= 'A' && d.letter <= 'Z') mask |= DWORD{1} << (d.letter - 'A');
    }
    return mask;
}

bool DriveTable::toHostPath(std::string_view winPath, std::string* host) const {
    std::string_view p = winPath;
    switch (Classify(&p)) {
        case PathKind::kDrive: {
            // p[0] is the letter, and substr(2) skips "X:", so "C:foo" maps as "C:\foo" would.
            const DriveEntry* d = find(p[0]);
            if (d == nullptr) return false;
            *host = JoinHostComponents(d->root, p.substr(2));
            return true;
        }
        case PathKind::kUnc: {
            // The server runs up to the first separator and the share is the next component:
            // "srv\pub\a\b" gives server "srv", share "pub" and the remaining "\a\b".
            size_t i = 0;
            while (i < p.size() && !IsSep(p[i])) ++i;
            const std::string_view server = p.substr(0, i);
            while (i < p.size() && IsSep(p[i])) ++i;
            const size_t shareStart = i;
            while (i < p.size() && !IsSep(p[i])) ++i;
            const std::string_view share = p.substr(shareStart, i - shareStart);
            if (server.empty() || share.empty() || registryDir_.empty()) return false;
            const std::string base = registryDir_ + "/dosdevices/unc/";
            std::string link = base + std::string(server) + "/" + std::string(share);
            struct stat st {};
            // lstat checks only the link itself, so a link whose target is missing still maps. The
            // name is tried as given first, then in lower case.
            if (::lstat(link.c_str(), &st) != 0) {
                // Wine keeps these names in lower case.
                std::string lower;
                for (char c : std::string(server) + "/" + std::string(share)) lower += LowerAscii(c);
                link = base + lower;
                if (::lstat(link.c_str(), &st) != 0) return false;
            }
            *host = JoinHostComponents(link, p.substr(i));
            return true;
        }
        case PathKind::kPosix:
            *host = PosixHostPath(p);
            return true;
    }
    return false;
}

std::string HostPath(std::string_view winPath) {
    std::string_view p = winPath;
    // POSIX paths map without loading the drive table. Any other path loads the live table on each
    // call and maps to "" when the drive or share is unknown.
    if (Classify(&p) == PathKind::kPosix) return PosixHostPath(p);
    std::string host;
    return DriveTable::Load().toHostPath(winPath, &host) ? host : std::string();
}

DWORD GetLogicalDrives() { return DriveTable::Load().logicalDriveMask(); }

UINT GetDriveTypeA(const char* rootPathName) {
    // A null root means "C:\".
    std::string_view p = rootPathName != nullptr ? rootPathName : "C:\\";
    std::string_view rest = p;
    const PathKind kind = Classify(&rest);
    const DriveTable table = DriveTable::Load();
    if (kind == PathKind::kDrive) {
        const DriveEntry* d = table.find(rest[0]);
        return d != nullptr ? d->type : DRIVE_NO_ROOT_DIR;
    }
    std::string host;
    // A share path that maps is remote. Everything else, POSIX paths included, is
    // DRIVE_NO_ROOT_DIR.
    if (kind == PathKind::kUnc && table.toHostPath(p, &host)) return DRIVE_REMOTE;
    return DRIVE_NO_ROOT_DIR;
}

bool VolumeSerialOfHostPath(const std::string& hostPath, DWORD* serial) {
    struct statvfs vfs {};
    if (::statvfs(hostPath.c_str(), &vfs) != 0) return false;
    std::uint64_t id = static_cast<std::uint64_t>(vfs.f_fsid);
    // A zero id is replaced by the device number of the path.
    if (id == 0) {
        // Some file systems report no id; their device number is as stable
        // for as long as they stay mounted.
        struct stat st {};
        if (::stat(hostPath.c_str(), &st) != 0) return false;
        id = static_cast<std::uint64_t>(st.st_dev);
    }
    // The 64-bit id is folded by XORing its low and high 32 bits: 0x0000000100000002 gives
    // 0x00000003.
    if (serial != nullptr) *serial = static_cast<DWORD>((id & 0xFFFFFFFFu) ^ (id >> 32));
    return true;
}

BOOL GetVolumeInformationA(const char* rootPathName, char* volumeNameBuffer, DWORD volumeNameSize,
                           DWORD* volumeSerialNumber, DWORD* maximumComponentLength,
                           DWORD* fileSystemFlags, char* fileSystemNameBuffer,
                           DWORD fileSystemNameSize) {
    std::string_view p = rootPathName != nullptr ? rootPathName : "C:\\";
    std::string_view rest = p;
    const PathKind kind = Classify(&rest);
    const DriveTable table = DriveTable::Load();
    std::string host;
    std::string fsType;
    if (kind == PathKind::kDrive) {
        const DriveEntry* d = table.find(rest[0]);
        // A drive path uses the drive's root, whatever follows "X:". A share path uses its mapped
        // host path, with fsType left "", so the file-system name comes back empty.
        if (d == nullptr) return FALSE;
        host = d->root;
        fsType = d->fsType;
    } else if (kind != PathKind::kUnc || !table.toHostPath(p, &host)) {
        return FALSE;
    }
    DWORD serial = 0;
    if (!VolumeSerialOfHostPath(host, &serial)) return FALSE;
    if (volumeSerialNumber != nullptr) *volumeSerialNumber = serial;
    if (volumeNameBuffer != nullptr && volumeNameSize > 0) volumeNameBuffer[0] = 0;
    // NAME_MAX is the host's component-length limit, reported as is.
    if (maximumComponentLength != nullptr) *maximumComponentLength = NAME_MAX;
    // Case-sensitive search and case-preserved names.
    if (fileSystemFlags != nullptr) *fileSystemFlags = 0x1 | 0x2;
    if (fileSystemNameBuffer != nullptr && fileSystemNameSize > 0) {
        // The file-system name is cut to fit with its terminator: size 4 and "ext4" give "ext".
        const size_t n = std::min<size_t>(fsType.size(), fileSystemNameSize - 1);
        std::memcpy(fileSystemNameBuffer, fsType.data(), n);
        fileSystemNameBuffer[n] = 0;
    }
    return TRUE;
}

}  // namespace platform
