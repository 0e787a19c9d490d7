// Identifier counters, running path, full names of files and folders, and the
// lookup of a file or folder by its full path.
//
// Full names are what reports and filters show a person (C:\WINDOWS\WIN.INI);
// the path lookup is what filters use to find the folder a pattern names, so it
// forgives letter case and blanks around components the way a hand-written
// filter line needs.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ovtree.h"
#include "protocol/byte_codec.h"

namespace {

// Caller buffers: 200 bytes for a node's full name, and the running path keeps
// at most 150 characters.
constexpr std::size_t kFullNameBuffer = OV_STATUS_TEXT;
constexpr std::size_t kRunningPathMax = 150;

// A tree read from a damaged store could hold a parent cycle; no real path has
// more levels than this.
constexpr int kMaxWalkUp = 4096;

char AsciiUpper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 ? static_cast<char>(std::toupper(u)) : c;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Upper-cased comparison, byte by byte as names have always been compared:
// bytes of multi-byte characters compare as they are.
bool SameUpper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// Copies text to out cut to `limit` bytes at a character boundary; returns the
// length copied. out has room for limit + 1 bytes.
int CopyCut(const std::string& text, char* out, std::size_t limit) {
    const std::size_t n = codec::Utf8PrefixLength(text, limit);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

void OVTree::OVInitOidArray(int level) {
    // Component 0 is the root id and is never a counter.
    const int first = std::max(level + 1, 1);
    for (int i = first; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;
}

void OVTree::OVInitRunningPtr() {
    m_curVolume = nullptr;
    m_curRegRoot = nullptr;
    for (int i = 2; i < OV_MAX_DEPTH; ++i) m_fileAtDepth[i] = nullptr;
    for (OVRegKey_s*& key : m_keyAtDepth) key = nullptr;
}

// The running path: the walk (store writer, report walk) records the node it
// is at in m_fileAtDepth at the node's depth and keeps that depth in
// writeDepth, so the path runs from depth 2 to writeDepth. Entries deeper than
// the walk are left over from an earlier branch and are cleared.
int OVTree::OVMakeFullFileName(char* out) {
    if (out == nullptr) return 0;
    std::string text;
    if (m_curVolume != nullptr) {
        text += m_curVolume->driveLetter;
        text += ':';
    }
    const int walkDepth = std::min(m_ctx.writeDepth, OV_MAX_DEPTH - 1);
    for (int d = 2; d <= walkDepth && m_fileAtDepth[d] != nullptr && text.size() <= kRunningPathMax; ++d) {
        text += '\\';
        text += m_fileAtDepth[d]->name;
    }
    for (int d = std::max(walkDepth + 1, 2); d < OV_MAX_DEPTH; ++d) m_fileAtDepth[d] = nullptr;
    return CopyCut(text, out, kRunningPathMax);
}

int OVTree::OVMakeFullFileName(char* out, OVNode_s* node) {
    if (out == nullptr) return 0;
    std::memset(out, 0, kFullNameBuffer);
    if (node == nullptr) return 0;
    // Names from the node up, joined afterwards from the top down.
    std::vector<const OVNode_s*> chain;
    std::size_t length = 0;
    const OVVolume_s* volume = nullptr;
    const OVNode_s* at = node;
    for (int steps = 0; at != nullptr && steps < kMaxWalkUp; ++steps) {
        chain.push_back(at);
        length += at->name.size() + 1;
        if (at->parentKind == OV_PARENT_ROOT) {
            volume = static_cast<const OVVolume_s*>(at->parent);
            break;
        }
        at = at->parentKind == OV_PARENT_NODE ? static_cast<const OVNode_s*>(at->parent) : nullptr;
    }
    std::string text;
    text.reserve(length + 2);
    if (volume != nullptr) {
        text += volume->driveLetter;
        text += ':';
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        text += '\\';
        text += (*it)->name;
    }
    return CopyCut(text, out, kFullNameBuffer - 1);
}

OVMeAndParent* OVTree::OVFindPtr(char* path) {
    if (path == nullptr) return nullptr;
    const char letter = AsciiUpper(path[0]);
    if (letter < 'C' || letter > 'Z') return nullptr;
    OVVolume_s* volume = m_root.volumes[letter - 'C'];
    if (volume == nullptr) return nullptr;
    const std::string_view whole(path);
    const CString rest(whole.size() > 3 ? whole.substr(3) : std::string_view());
    return OVFindFilePtr(rest, volume->children, volume);
}

namespace {

// The child of `list` whose name equals one path component, upper-cased and
// without surrounding blanks on the component's side.
OVNode_s* MatchComponent(OVFilePtr_s* list, std::string_view component) {
    component = TrimBlanks(component);
    for (OVFilePtr_s* cell = list; cell != nullptr; cell = cell->next) {
        if (cell->node != nullptr && SameUpper(cell->node->name, component)) return cell->node;
    }
    return nullptr;
}

}  // namespace

// Walks the path component by component from a volume's top list; the node
// form continues below a folder. Both end in the one shared answer record.
OVMeAndParent* OVTree::OVFindFilePtr(CString rest, OVFilePtr_s* list, OVVolume_s* volume) {
    const std::size_t at = rest.find('\\');
    const std::string_view component = std::string_view(rest).substr(0, at);
    OVNode_s* match = MatchComponent(list, component);
    if (match == nullptr) return nullptr;
    if (at == std::string::npos) {
        m_foundFile.parentVolume = volume;
        m_foundFile.parentNode = nullptr;
        m_foundFile.me = match;
        return &m_foundFile;
    }
    return OVFindFilePtr(CString(rest.substr(at + 1)), match->children, match);
}

OVMeAndParent* OVTree::OVFindFilePtr(CString rest, OVFilePtr_s* list, OVNode_s* parent) {
    // Iterative below the top: a path of many components costs no stack.
    std::string_view remaining(rest);
    for (;;) {
        const std::size_t at = remaining.find('\\');
        OVNode_s* match = MatchComponent(list, remaining.substr(0, at));
        if (match == nullptr) return nullptr;
        if (at == std::string_view::npos) {
            m_foundFile.parentVolume = nullptr;
            m_foundFile.parentNode = parent;
            m_foundFile.me = match;
            return &m_foundFile;
        }
        remaining.remove_prefix(at + 1);
        list = match->children;
        parent = match;
    }
}
