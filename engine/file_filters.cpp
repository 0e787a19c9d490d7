// File filters: folders the user chose not to track. A filter is a path prefix;
// the scan does not descend into a folder whose path starts with one, and the
// tree in memory drops what it held below such a folder.
//
// "ovFilter.ov" in the working directory holds one pattern per line. In the
// network editions the store's copy is the master: a newer one is copied over
// the local copy before it is read.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/file_scan.h"
#include "engine/ovtree.h"
#include "platform/files.h"
#include "protocol/byte_codec.h"

namespace {

constexpr const char* kFilterFileName = "ovFilter.ov";
// Only this much of a path takes part in the test.
constexpr std::size_t kTestedPathLength = 200;
constexpr std::size_t kPatternBytes = OV_NAME_FIELD - 1;

char AsciiUpper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 ? static_cast<char>(std::toupper(u)) : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
    }
    return true;
}

// Last write time of a file given by its Win32 path; 0 when it is missing.
std::int64_t LastWriteTime(const std::string& winPath) {
    const std::string host = platform::HostPath(winPath);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtime);
}

bool SameComputerName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// The buffer getline grows; freed whatever way the read ends.
struct LineBuffer {
    char* text = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(text); }
};

void ReleaseFileFilterList(OVFiltersPtr_s* cell) {
    while (cell != nullptr) {
        OVFiltersPtr_s* next = cell->next;
        delete cell;
        cell = next;
    }
}

}  // namespace

bool PathPassesFileFilters(const OVFiltersPtr_s* filters, std::string_view path) {
    const std::string_view tested = path.substr(0, kTestedPathLength);
    for (const OVFiltersPtr_s* cell = filters; cell != nullptr; cell = cell->next) {
        const std::string_view pattern(cell->pattern, ::strnlen(cell->pattern, sizeof cell->pattern));
        // An empty pattern is a prefix of every path: it stops the whole scan
        // below the drives' top level, as the filter file says.
        if (StartsWithIgnoringCase(tested, pattern)) return false;
    }
    return true;
}

OVFiltersPtr_s* OVTree::OVCreateFilters() {
    ReleaseFileFilterList(m_fileFilters);
    m_fileFilters = nullptr;

    if (m_ctx.networkMode && m_ctx.storeWritable &&
        SameComputerName(m_ctx.targetComputerName, m_ctx.localComputerName)) {
        const std::string storeCopy = m_ctx.storeDir + "\\" + kFilterFileName;
        const std::string localCopy = m_ctx.localDir + "\\" + kFilterFileName;
        if (LastWriteTime(localCopy) < LastWriteTime(storeCopy) &&
            !platform::CopyFileA(storeCopy.c_str(), localCopy.c_str(), FALSE)) {
            // A stale local copy would filter what the user no longer wants
            // filtered (or the reverse); no filters is the honest answer.
            OVLogError("could not copy ovFilter.ov from the store; no file filters for this snapshot\n");
            return nullptr;
        }
    }

    if (m_ctx.workDir.empty()) return nullptr;
    const std::string host = platform::HostPath(m_ctx.workDir + "\\" + kFilterFileName);
    if (host.empty()) return nullptr;
    FileHandle file{std::fopen(host.c_str(), "rb")};
    if (!file) return nullptr;

    OVFiltersPtr_s* head = nullptr;
    OVFiltersPtr_s** tail = &head;
    LineBuffer buffer;
    ssize_t read = 0;
    while ((read = ::getline(&buffer.text, &buffer.capacity, file.get())) >= 0) {
        std::string_view line(buffer.text, static_cast<std::size_t>(read));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        // The filter dialog of the Windows editions writes CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A cell holds 79 bytes. A longer line keeps its first 79 (at a
        // character boundary): the pattern then filters a little more than
        // written, where dropping it would silently scan what the user excluded.
        line = line.substr(0, codec::Utf8PrefixLength(line, kPatternBytes));
        auto* cell = new OVFiltersPtr_s;
        std::memcpy(cell->pattern, line.data(), line.size());
        *tail = cell;
        tail = &cell->next;
    }
    m_fileFilters = head;
    return head;
}

int OVTree::OVNotFiltered(CString path) { return PathPassesFileFilters(m_fileFilters, path) ? 1 : 0; }

void OVTree::OVSetFilterFlag() {
    for (const OVFiltersPtr_s* cell = m_fileFilters; cell != nullptr; cell = cell->next) {
        // A pattern names a folder by its full path, whose first letter picks
        // the volume; one that starts otherwise (a blank line, a UNC or a POSIX
        // path) names nothing in the tree. Lower-case drive letters are
        // accepted, as the scan's prefix test accepts them.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(cell->pattern[0])));
        if (letter < 'C' || letter > 'Z') continue;
        char path[OV_NAME_FIELD];
        std::memcpy(path, cell->pattern, sizeof path);
        path[sizeof path - 1] = '\0';
        OVMeAndParent* found = OVFindPtr(path);
        if (found == nullptr || found->me == nullptr) continue;
        OVNode_s* folder = found->me;
        folder->filtered = 1;
        OVFilePtr_s* children = folder->children;
        folder->children = nullptr;
        // The per-depth tables may point below the folder; they must not
        // outlive what they point at.
        for (int d = 0; d < OV_MAX_DEPTH; ++d) {
            if (m_fileAtDepth[d] != nullptr && m_fileAtDepth[d] != folder) {
                for (const void* up = m_fileAtDepth[d]; up != nullptr;) {
                    const auto* node = static_cast<const OVNode_s*>(up);
                    if (node == folder) {
                        m_fileAtDepth[d] = nullptr;
                        break;
                    }
                    up = node->parentKind == OV_PARENT_NODE ? node->parent : nullptr;
                }
            }
        }
        OVReleaseTree(children);
    }
}

void OVTree::OVReleaseFilters() {
    ReleaseFileFilterList(m_fileFilters);
    m_fileFilters = nullptr;
    for (OVRegFiltersPtr_s* cell = m_regFilters; cell != nullptr;) {
        OVRegFiltersPtr_s* next = cell->next;
        delete cell;
        cell = next;
    }
    m_regFilters = nullptr;
}
