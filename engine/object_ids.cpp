// Object identifiers ("55.1.17.4": root id, volume or registry-root ordinal,
// then one child ordinal per level), their parsing and printing, their
// resolution to a node or key, the identifier of a node or key, and the full
// names of keys.
//
// Identifiers come from outside the engine and are resolved again on every
// call, so a malformed one (empty, only dots, longer than 200 characters, more
// than 50 components, a component that is not a positive ordinal) resolves to
// null: never to a wrong item and never past the end of m_oid.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ovtree.h"
#include "engine/scan_level.h"
#include "protocol/byte_codec.h"

namespace {

constexpr std::size_t kOidTextMax = 200;     // characters of an identifier read
constexpr std::size_t kOidBuffer = 100;      // caller buffer of a printed identifier
constexpr std::size_t kNoDotBuffer = 255;    // block handed out by OVMakeOidwithoutDOT
constexpr std::size_t kFullNameBuffer = OV_STATUS_TEXT;
// The running key path is written into caller buffers of at least 1024 bytes.
constexpr std::size_t kRunningKeyPathMax = 1023;
// A tree read from a damaged store could hold a parent cycle; the forest has
// no more levels than its per-depth tables.
constexpr int kMaxWalkUp = OV_MAX_DEPTH + 1;

const char* const kRootNames[OV_REGROOT_SLOTS] = {"HKEY_USERS", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG",
                                                 "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};

// The leading decimal number of a piece (sign allowed, 0 when there is none),
// clamped to int: an absurd component must not overflow into a real ordinal.
int PieceValue(std::string_view piece) {
    const std::string text(piece);
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

struct ParsedOid {
    int count = 0;
    // The text was cut (over 200 characters) or had more than 50 components.
    bool overflow = false;
};

// Splits at "." (empty pieces skipped) into oid[0..]; oid[1..] are cleared
// first, oid[0] keeps what the caller put there unless a piece replaces it.
ParsedOid ParseInto(int (&oid)[OV_MAX_DEPTH], std::string_view text) {
    ParsedOid result;
    for (int i = 1; i < OV_MAX_DEPTH; ++i) oid[i] = 0;
    if (text.size() > kOidTextMax) {
        text = text.substr(0, kOidTextMax);
        result.overflow = true;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('.', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) {
            if (result.count == OV_MAX_DEPTH) {
                result.overflow = true;
                break;
            }
            oid[result.count++] = PieceValue(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return result;
}

// Cuts text to `limit` bytes at a character boundary into out (limit + 1 bytes).
int CopyCut(const std::string& text, char* out, std::size_t limit) {
    const std::size_t n = codec::Utf8PrefixLength(text, limit);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// The identifier of an item as text: the tree's id, then the ordinals from the
// top (volume or registry root) down to the item, dot separated. The walk up
// stops at the deepest the tree can be, so a damaged parent chain cannot loop.
template <class Root, class Item>
std::string FullOid(int rootId, const Item* item) {
    std::vector<int> ordinals;  // from the item up
    const Item* at = item;
    for (int steps = 0; at != nullptr && steps < kMaxWalkUp; ++steps) {
        ordinals.push_back(at->ordinal);
        if (at->parentKind == OV_PARENT_ROOT) {
            const auto* root = static_cast<const Root*>(at->parent);
            ordinals.push_back(root != nullptr ? root->ordinal : 0);
            break;
        }
        at = at->parentKind == OV_PARENT_NODE ? static_cast<const Item*>(at->parent) : nullptr;
    }
    std::string text = std::to_string(rootId);
    for (auto it = ordinals.rbegin(); it != ordinals.rend(); ++it) {
        text += '.';
        text += std::to_string(*it);
    }
    return text;
}

}  // namespace

const char* RegRootName(int rootType) {
    return rootType >= 1 && rootType <= OV_REGROOT_SLOTS ? kRootNames[rootType - 1] : "";
}

int OVTree::OVMakeOid_a(CString oid) { return ParseInto(m_oid, oid).count; }

void OVTree::OVOidConvert_itos(char* out) {
    if (out == nullptr) return;
    std::string text = std::to_string(m_oid[0]);
    for (int i = 1; i < OV_MAX_DEPTH && m_oid[i] > 0; ++i) {
        text += '.';
        text += std::to_string(m_oid[i]);
    }
    // 50 components of at most 10 digits each, well within any caller's use;
    // the printed text of a listed object fits its 100-byte buffer.
    CopyCut(text, out, kOidBuffer - 1);
}

char* OVTree::OVMakeOidwithoutDOT(CString oid) {
    auto* out = new char[kNoDotBuffer]();
    std::size_t n = 0;
    const std::size_t read = std::min<std::size_t>(oid.size(), kOidTextMax);
    for (std::size_t i = 0; i < read && n + 1 < kNoDotBuffer; ++i) {
        if (oid[i] != '.') out[n++] = oid[i];
    }
    return out;
}

int OVTree::OVFileInstance() {
    if (m_oid[1] <= 0) return 0;
    for (const int id : m_volumeIds) {
        if (id == m_oid[1]) return 1;
    }
    return 0;
}

int OVTree::OVRegInstance() { return OVOidGetRegType() > 0 ? 1 : 0; }

// Only roots 1 to 3 are ever taken; the first equal slot wins.
int OVTree::OVOidGetRegType() {
    if (m_oid[1] <= 0) return -1;
    for (int type = OV_HKEY_USERS; type <= OV_HKEY_CURRENT_CONFIG; ++type) {
        if (m_regRootIds[type - 1] == m_oid[1]) return type;
    }
    return -1;
}

OVNode_s* OVTree::OVGetFileNodePtr(CString oid) {
    m_oid[0] = m_root.rootId;
    const ParsedOid parsed = ParseInto(m_oid, oid);
    if (parsed.overflow || parsed.count < 3) return nullptr;
    OVVolume_s* volume = OVGetVolumePtr();
    if (volume == nullptr) return nullptr;
    OVNode_s* node = ChildWithOrdinal(volume->children, m_oid[2]);
    for (int k = 3; k < parsed.count && node != nullptr; ++k) node = ChildWithOrdinal(node->children, m_oid[k]);
    return node;
}

OVNode_s* OVTree::OVgetFileTreePtr(CString oid) {
    OVNode_s* node = OVGetFileNodePtr(oid);
    // m_oid now holds the parsed identifier.
    return node != nullptr && OVFileInstance() ? node : nullptr;
}

// Component 1 must name a registry root of the last listing; its tree is
// loaded, with its compare marks, when it is not in memory.
OVRegKey_s* OVTree::OVOIDGetRegKeyPtr(CString oid) {
    m_oid[0] = m_root.rootId;
    const ParsedOid parsed = ParseInto(m_oid, oid);
    if (parsed.overflow || parsed.count < 3) return nullptr;
    if (OVOidGetRegType() < 1) return nullptr;
    OVRegRoot_s* root = OVGetRegRootPtr();
    if (root == nullptr) return nullptr;
    OVRegKey_s* key = ChildWithOrdinal(root->children, m_oid[2]);
    for (int k = 3; k < parsed.count && key != nullptr; ++k) key = ChildWithOrdinal(key->children, m_oid[k]);
    return key;
}

OVRegKey_s* OVTree::OVgetRegTreePtr(CString oid) {
    OVRegKey_s* key = OVOIDGetRegKeyPtr(oid);
    return key != nullptr && OVRegInstance() ? key : nullptr;
}

bool OVTree::OVGetFullOid(OVNode_s* node, char* out) {
    if (out == nullptr) return false;
    std::memset(out, 0, kOidBuffer);
    CopyCut(FullOid<OVVolume_s>(m_root.rootId, node), out, kOidBuffer - 1);
    return true;
}

bool OVTree::OVGetFullOid(OVRegKey_s* key, char* out) {
    if (out == nullptr) return false;
    std::memset(out, 0, kOidBuffer);
    CopyCut(FullOid<OVRegRoot_s>(m_root.rootId, key), out, kOidBuffer - 1);
    return true;
}

// The running key path: the walk keeps the key it is at in m_keyAtDepth at the
// key's depth (top-level keys at 1) and its depth in writeDepth. Entries deeper
// than the walk are left over from an earlier branch and are cleared.
int OVTree::OVMakeFullKeyName(char* out) {
    if (out == nullptr) return 0;
    std::string text;
    const int walkDepth = std::min(m_ctx.writeDepth, OV_MAX_DEPTH - 1);
    for (int d = 1; d <= walkDepth && m_keyAtDepth[d] != nullptr && text.size() <= kRunningKeyPathMax; ++d) {
        if (m_keyAtDepth[d]->name != nullptr) text += m_keyAtDepth[d]->name;
        text += '\\';
    }
    for (int d = std::max(walkDepth + 1, 1); d < OV_MAX_DEPTH; ++d) m_keyAtDepth[d] = nullptr;
    return CopyCut(text, out, kRunningKeyPathMax);
}

int OVTree::OVMakeFullKeyName(char* out, OVRegKey_s* key) {
    if (out == nullptr) return 0;
    std::memset(out, 0, kFullNameBuffer);
    if (key == nullptr) return 0;
    std::vector<const OVRegKey_s*> chain;
    const OVRegRoot_s* root = nullptr;
    const OVRegKey_s* at = key;
    for (int steps = 0; at != nullptr && steps < kMaxWalkUp; ++steps) {
        chain.push_back(at);
        if (at->parentKind == OV_PARENT_ROOT) {
            root = static_cast<const OVRegRoot_s*>(at->parent);
            break;
        }
        at = at->parentKind == OV_PARENT_NODE ? static_cast<const OVRegKey_s*>(at->parent) : nullptr;
    }
    std::string text;
    if (root != nullptr) text += RegRootName(root->rootType);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!text.empty()) text += '\\';
        if ((*it)->name != nullptr) text += (*it)->name;
    }
    return CopyCut(text, out, kFullNameBuffer - 1);
}
