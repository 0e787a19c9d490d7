// Registry filters: keys the user chose not to track below. A filter is a root
// type and a key path prefix; the scan does not descend into a key whose path
// starts with one, and the tree in memory drops what it held below such a key.
//
// "ovRegFilter.ov" in the working directory holds one filter per line: the root
// type as a digit 1 to 5, then the key path relative to that root. In the
// network editions the store's copy is the master, as for the file filters.
//
// Also here: the lookup of a key by its path below a root, which is how a
// filter finds the key it names.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/ovtree.h"
#include "engine/registry_scan.h"
#include "platform/files.h"
#include "protocol/byte_codec.h"

namespace {

constexpr const char* kFilterFileName = "ovRegFilter.ov";
// Only this much of a key path takes part in the test.
constexpr std::size_t kTestedPathLength = 200;
constexpr std::size_t kPatternBytes = OV_NAME_FIELD - 1;

const char* const kRootNames[OV_REGROOT_SLOTS] = {"HKEY_USERS", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG",
                                                  "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};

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

bool SameUpper(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithIgnoringCase(a, b); }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

std::int64_t LastWriteTime(const std::string& winPath) {
    const std::string host = platform::HostPath(winPath);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtime);
}

struct LineBuffer {
    char* text = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(text); }
};

void ReleaseRegFilterList(OVRegFiltersPtr_s* cell) {
    while (cell != nullptr) {
        OVRegFiltersPtr_s* next = cell->next;
        delete cell;
        cell = next;
    }
}

OVRegKey_s* MatchComponent(OVRegPtr_s* list, std::string_view component) {
    component = TrimBlanks(component);
    for (OVRegPtr_s* cell = list; cell != nullptr; cell = cell->next) {
        if (cell->key != nullptr && cell->key->name != nullptr && SameUpper(cell->key->name, component)) {
            return cell->key;
        }
    }
    return nullptr;
}

}  // namespace

const char* RegRootName(int rootType) {
    return rootType >= 1 && rootType <= OV_REGROOT_SLOTS ? kRootNames[rootType - 1] : "";
}

bool PathPassesRegFilters(const OVRegFiltersPtr_s* filters, int rootType, std::string_view path) {
    const std::string_view tested = path.substr(0, kTestedPathLength);
    for (const OVRegFiltersPtr_s* cell = filters; cell != nullptr; cell = cell->next) {
        if (cell->rootType != rootType) continue;
        const std::string_view pattern(cell->pattern, ::strnlen(cell->pattern, sizeof cell->pattern));
        if (StartsWithIgnoringCase(tested, pattern)) return false;
    }
    return true;
}

OVRegFiltersPtr_s* OVTree::OVRegCreateFilters() {
    ReleaseRegFilterList(m_regFilters);
    m_regFilters = nullptr;

    if (m_ctx.networkMode && m_ctx.storeWritable &&
        SameUpper(m_ctx.targetComputerName, m_ctx.localComputerName)) {
        const std::string storeCopy = m_ctx.storeDir + "\\" + kFilterFileName;
        const std::string localCopy = m_ctx.localDir + "\\" + kFilterFileName;
        if (LastWriteTime(localCopy) < LastWriteTime(storeCopy) &&
            !platform::CopyFileA(storeCopy.c_str(), localCopy.c_str(), FALSE)) {
            OVLogError("could not copy ovRegFilter.ov from the store; no registry filters for this snapshot\n");
            return nullptr;
        }
    }

    if (m_ctx.workDir.empty()) return nullptr;
    const std::string host = platform::HostPath(m_ctx.workDir + "\\" + kFilterFileName);
    if (host.empty()) return nullptr;
    FileHandle file{std::fopen(host.c_str(), "rb")};
    if (!file) return nullptr;

    OVRegFiltersPtr_s* head = nullptr;
    OVRegFiltersPtr_s** tail = &head;
    LineBuffer buffer;
    ssize_t read = 0;
    while ((read = ::getline(&buffer.text, &buffer.capacity, file.get())) >= 0) {
        std::string_view line(buffer.text, static_cast<std::size_t>(read));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' ||
                                 line.back() == '\r')) {
            line.remove_suffix(1);
        }
        // A line that names no root is skipped alone; the lines after it stay.
        if (line.empty() || line[0] < '1' || line[0] > '5') continue;
        const int rootType = line[0] - '0';
        line.remove_prefix(1);
        // A cell holds 79 bytes. A longer pattern keeps its first 79 (at a
        // character boundary): it then filters a little more than written,
        // where dropping it would silently scan what the user excluded.
        line = line.substr(0, codec::Utf8PrefixLength(line, kPatternBytes));
        auto* cell = new OVRegFiltersPtr_s;
        cell->rootType = rootType;
        std::memcpy(cell->pattern, line.data(), line.size());
        *tail = cell;
        tail = &cell->next;
    }
    m_regFilters = head;
    return head;
}

int OVTree::OVRegNotFiltered(CString path, int rootType) {
    return PathPassesRegFilters(m_regFilters, rootType, path) ? 1 : 0;
}

void OVTree::OVRegSetFilterFlag(int rootType) {
    for (const OVRegFiltersPtr_s* cell = m_regFilters; cell != nullptr; cell = cell->next) {
        if (cell->rootType != rootType) continue;
        char path[OV_NAME_FIELD];
        std::memcpy(path, cell->pattern, sizeof path);
        path[sizeof path - 1] = '\0';
        OVRegMeAndParent* found = OVFindPtr(rootType, path);
        if (found == nullptr || found->me == nullptr) continue;
        OVRegKey_s* key = found->me;
        key->filtered = 1;
        OVRegPtr_s* children = key->children;
        key->children = nullptr;
        key->subkeyCount = 0;
        key->hasSubkeys = 0;
        // The per-depth table may point below the key; it must not outlive
        // what it points at.
        for (OVRegKey_s*& atDepth : m_keyAtDepth) {
            for (const OVRegKey_s* up = atDepth; up != nullptr;) {
                if (up == key) {
                    if (atDepth != key) atDepth = nullptr;
                    break;
                }
                up = up->parentKind == OV_PARENT_NODE ? static_cast<const OVRegKey_s*>(up->parent) : nullptr;
            }
        }
        ReleaseRegKeyCells(children);
    }
}

OVRegMeAndParent* OVTree::OVFindPtr(int root, char* path) {
    if (path == nullptr || root < 1 || root > OV_REGROOT_SLOTS) return nullptr;
    OVRegRoot_s* r = m_root.regRoots[root - 1];
    if (r == nullptr) return nullptr;
    return OVFindRegKeyPtr(CString(path), r->children, r);
}

OVRegMeAndParent* OVTree::OVFindRegKeyPtr(CString rest, OVRegPtr_s* list, OVRegRoot_s* root) {
    const std::size_t at = rest.find('\\');
    OVRegKey_s* match = MatchComponent(list, std::string_view(rest).substr(0, at));
    if (match == nullptr) return nullptr;
    if (at == std::string::npos) {
        m_foundKey.parentRoot = root;
        m_foundKey.parentKey = nullptr;
        m_foundKey.me = match;
        return &m_foundKey;
    }
    return OVFindRegKeyPtr(CString(rest.substr(at + 1)), match->children, match);
}

OVRegMeAndParent* OVTree::OVFindRegKeyPtr(CString rest, OVRegPtr_s* list, OVRegKey_s* parent) {
    std::string_view remaining(rest);
    for (;;) {
        const std::size_t at = remaining.find('\\');
        OVRegKey_s* match = MatchComponent(list, remaining.substr(0, at));
        if (match == nullptr) return nullptr;
        if (at == std::string_view::npos) {
            m_foundKey.parentRoot = nullptr;
            m_foundKey.parentKey = parent;
            m_foundKey.me = match;
            return &m_foundKey;
        }
        remaining.remove_prefix(at + 1);
        list = match->children;
        parent = match;
    }
}
