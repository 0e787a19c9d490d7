// Registry capture: the first scan of a registry root into a new tree of keys
// and value histories, and the later scans that merge what the registry holds
// now into the root's stored tree.
//
// Both scans walk depth first in enumeration order. Every key is opened from
// its parent's open handle with its own name: that is the same key as opening
// the full path from the root, but the platform resolves one component instead
// of the whole path, and a handle of a predefined root would read its hive file
// again for every call. Handles are platform::RegKey, closed on every path out.
//
// Key names are compared exactly (case included): a key renamed only in letter
// case is a new key, and the old one is later marked deleted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/ovtree.h"
#include "engine/registry_scan.h"
#include "platform/registry.h"
#include "platform/winerror.h"

void RegScanStateDeleter::operator()(RegScanState* state) const { delete state; }

namespace {

// Keys with more values than this get a name index when their values are
// merged; for fewer, walking the list is cheaper than building the index.
constexpr int kIndexThreshold = 8;
// A value name is read into a buffer of 128 characters: a longer name is not
// recorded. Subkey names are enumerated into 260 characters and a terminator.
constexpr DWORD kValueNameChars = 128;
constexpr DWORD kKeyNameChars = 261;
// Shown path of the progress text.
constexpr std::size_t kProgressPathMax = OV_NAME_FIELD - 1;

HKEY RootHandle(int rootType) {
    switch (rootType) {
        case OV_HKEY_USERS: return HKEY_USERS;
        case OV_HKEY_LOCAL_MACHINE: return HKEY_LOCAL_MACHINE;
        case OV_HKEY_CURRENT_CONFIG: return HKEY_CURRENT_CONFIG;
        case OV_HKEY_CURRENT_USER: return HKEY_CURRENT_USER;
        case OV_HKEY_CLASSES_ROOT: return HKEY_CLASSES_ROOT;
        default: return nullptr;
    }
}

std::string_view LastComponent(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

int DepthOf(std::string_view path) {
    if (path.empty()) return 0;
    return 1 + static_cast<int>(std::count(path.begin(), path.end(), '\\'));
}

char* CopyText(std::string_view text) {
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// The scan state of this object, made for the outermost registry operation
// and dropped when it returns; nested operations share it.
class RegSession {
public:
    explicit RegSession(OVTree& t) : ctx_(t.context()) {
        if (!ctx_.regScan) {
            ctx_.regScan.reset(new RegScanState);
            owner_ = true;
        }
    }
    ~RegSession() {
        if (owner_) ctx_.regScan.reset();
    }
    RegSession(const RegSession&) = delete;
    RegSession& operator=(const RegSession&) = delete;
    RegScanState& state() { return *ctx_.regScan; }

private:
    EngineContext& ctx_;
    bool owner_ = false;
};

// The owner of the children list that keys at a given depth belong to.
using KeyParent = ListParent<OVRegRoot_s, OVRegKey_s>;

KeyParent ParentAt(const OVTree& t, int depth) {
    KeyParent p;
    if (depth < 1 || depth >= OV_MAX_DEPTH) return p;
    if (depth < 2) {
        p.root = t.m_curRegRoot;
    } else {
        p.item = t.m_keyAtDepth[depth - 1];
    }
    return p;
}

RegScanLevel* ActiveLevel(OVTree& t, int depth, const KeyParent& parent) {
    RegScanState* s = t.context().regScan.get();
    return ::ActiveLevel(s != nullptr ? s->levels : nullptr, depth, parent);
}

int HighestOrdinal(OVTree& t, int depth, const KeyParent& parent) {
    return ::HighestOrdinal(ActiveLevel(t, depth, parent), parent);
}

void LinkAtTail(OVTree& t, int depth, const KeyParent& parent, OVRegKey_s* key) {
    ::LinkAtTail(ActiveLevel(t, depth, parent), parent, key);
}

// The child of `parent` with exactly this name, among those that existed when
// its level was opened (keys added by this scan are never candidates).
OVRegKey_s* FindChild(OVTree& t, int depth, const KeyParent& parent, std::string_view name) {
    RegScanLevel* level = ActiveLevel(t, depth, parent);
    const OVRegPtr_s* last = nullptr;
    if (level != nullptr) {
        if (level->lastExisting == nullptr) return nullptr;
        if (level->indexed) {
            // Exact names are unique among siblings: a key is only ever added
            // when no sibling has its exact name.
            const RegScanLevel::Entry* entry = level->find(name);
            return entry == nullptr ? nullptr : entry->cell->key;
        }
        last = level->lastExisting;
    }
    for (OVRegPtr_s* cell = *parent.head(); cell != nullptr; cell = cell->next) {
        if (cell->key != nullptr && cell->key->name != nullptr && std::string_view(cell->key->name) == name) {
            return cell->key;
        }
        if (cell == last) break;
    }
    return nullptr;
}

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD maxData = 0;
};

KeyInfo QueryKey(HKEY key) {
    KeyInfo info;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &info.subkeys, nullptr, nullptr, &info.values, nullptr,
                         &info.maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        return KeyInfo{};
    }
    return info;
}

// A key node: name, creation marks and its depth-table entry. Linking and
// values are left to the caller.
OVRegKey_s* NewKey(OVTree& t, int depth, std::string_view name, int ordinal) {
    auto* key = new OVRegKey_s;
    key->ordinal = ordinal;
    key->name = CopyText(name);
    key->added = 1;
    key->createdAt = t.m_root.currentInstance;
    t.m_depth = depth;
    t.m_keyAtDepth[depth] = key;
    return key;
}

// First-scan ordinal of a key at `depth`: the counter of its identifier level
// (depth + 1) gives 1, 2, 3 in enumeration order; the list's highest ordinal
// guards a scan into a key that already has children.
int FirstOrdinal(OVTree& t, int depth, const KeyParent& parent) {
    int ordinal = t.m_oid[depth + 1];
    if (RegScanLevel* level = ActiveLevel(t, depth, parent)) ordinal = std::max(ordinal, level->highestOrdinal);
    ++ordinal;
    t.m_oid[depth + 1] = ordinal;
    t.OVInitOidArray(depth + 1);
    return ordinal;
}

OVValuePtr_s* CellsOf(OVRegValueInfo_s* list) {
    OVValuePtr_s* head = nullptr;
    OVValuePtr_s** tail = &head;
    while (list != nullptr) {
        OVRegValueInfo_s* next = list->next;
        list->next = nullptr;
        auto* cell = new OVValuePtr_s;
        cell->history = list;
        *tail = cell;
        tail = &cell->next;
        list = next;
    }
    return head;
}

OVRegValueInfo_s* CopyState(const OVRegValueInfo_s& from, int instance, int changeType) {
    auto* s = new OVRegValueInfo_s;
    s->instance = instance;
    s->changeType = changeType;
    s->seen = 1;
    s->nameLength = from.nameLength;
    s->name = CopyText(from.name != nullptr ? std::string_view(from.name) : std::string_view());
    s->valueType = from.valueType;
    s->dataLength = from.dataLength;
    if (from.dataLength > 0 && from.data != nullptr) {
        s->data = new std::uint8_t[static_cast<std::size_t>(from.dataLength)];
        std::memcpy(s->data, from.data, static_cast<std::size_t>(from.dataLength));
    }
    return s;
}

void FreeState(OVRegValueInfo_s* s) {
    delete[] s->name;
    delete[] s->data;
    delete s;
}

bool SameValue(const OVRegValueInfo_s& a, const OVRegValueInfo_s& b) {
    if (a.valueType != b.valueType || a.dataLength != b.dataLength) return false;
    if (a.dataLength <= 0) return true;
    if (a.data == nullptr || b.data == nullptr) return a.data == b.data;
    return std::memcmp(a.data, b.data, static_cast<std::size_t>(a.dataLength)) == 0;
}

void MarkSubtreeSeen(OVRegKey_s* key) {
    if (key == nullptr) return;
    key->seen = 1;
    // Iterative: a deep subtree costs no stack.
    std::vector<OVRegPtr_s*> pending{key->children};
    while (!pending.empty()) {
        OVRegPtr_s* cell = pending.back();
        pending.pop_back();
        for (; cell != nullptr; cell = cell->next) {
            if (cell->key == nullptr) continue;
            cell->key->seen = 1;
            if (cell->key->children != nullptr) pending.push_back(cell->key->children);
        }
    }
}

void SetProgress(OVTree& t, int rootType, std::string_view path) {
    std::size_t cut = std::string_view::npos;
    int separators = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && ++separators == 2) {
            cut = i;
            break;
        }
    }
    std::string_view shown = cut == std::string_view::npos ? path : path.substr(0, cut);
    shown = shown.substr(0, std::min(shown.size(), kProgressPathMax));
    std::string text = " ";
    text += RegRootName(rootType);
    text += '\\';
    text.append(shown);
    if (cut != std::string_view::npos) text += "\\...";
    t.OVSetStatus(text.c_str());
}

void LogOpenError(OVTree& t, std::string_view path, LONG code) {
    std::string line = "\n error-RegOpenKeyex Regitry path:";
    line.append(path);
    line += "\n error code: ";
    line += std::to_string(code);
    line += ' ';
    line += platform::ErrorMessageText(static_cast<DWORD>(code));
    t.OVLogError(line.c_str());
}

void LogTooDeep(OVTree& t, std::string_view path) {
    std::string line = "\nKey not scanned, deeper than the snapshot can address: ";
    line.append(path);
    line += '\n';
    t.OVLogError(line.c_str());
}

// The fresh states of every value a key holds now, in index order, linked by
// next; values that cannot be read are left out.
OVRegValueInfo_s* ReadValues(OVTree& t, HKEY key, std::string_view path, const KeyInfo& info) {
    OVRegValueInfo_s* head = nullptr;
    OVRegValueInfo_s** tail = &head;
    const CString pathText(path);
    for (DWORD i = 0; i < info.values; ++i) {
        OVRegValueInfo_s* s = t.OVCreateValueInfo(key, pathText, static_cast<int>(i), kValueNameChars, info.maxData);
        if (s == nullptr) continue;
        *tail = s;
        tail = &s->next;
    }
    return head;
}

// Depth-first walk of the subkeys of one open key. `handle` is the key whose
// subkeys are at `depth`, `parent` its place in the tree.
class Walker {
public:
    Walker(OVTree& t, RegScanState& s, int rootType, bool later)
        : t_(t), s_(s), rootType_(rootType), later_(later) {}

    void children(HKEY handle, DWORD count, int depth, const KeyParent& parent) {
        LevelScope<RegScanLevel> scope(s_.levels[depth], parent, later_);
        const std::size_t pathLength = s_.path.size();
        char name[kKeyNameChars];
        for (DWORD i = 0; i < count; ++i) {
            DWORD size = kKeyNameChars;
            if (RegEnumKeyExA(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
            const std::string_view childName(name, size);
            if (pathLength != 0) s_.path += '\\';
            s_.path.append(childName);
            visit(handle, childName, depth, parent);
            s_.path.resize(pathLength);
        }
    }

private:
    bool passes() const {
        return t_.m_regFilters == nullptr || PathPassesRegFilters(t_.m_regFilters, rootType_, s_.path);
    }

    void descend(OVRegKey_s* key, HKEY handle, DWORD count, int depth) {
        if (count == 0) return;
        if (depth + 1 >= OV_MAX_DEPTH) {
            LogTooDeep(t_, s_.path);
            return;
        }
        KeyParent below;
        below.item = key;
        children(handle, count, depth + 1, below);
    }

    void visit(HKEY parentHandle, std::string_view name, int depth, const KeyParent& parent) {
        if (later_) SetProgress(t_, rootType_, s_.path);
        platform::RegKey child;
        const LONG rc = RegOpenKeyExA(parentHandle, std::string(name).c_str(), 0, KEY_READ, child.put());
        if (rc != ERROR_SUCCESS) {
            if (!later_) return;
            // Kept rather than lost: the key and its subtree count as seen, so
            // none is taken as deleted; their values were not read.
            LogOpenError(t_, s_.path, rc);
            if (OVRegKey_s* known = FindChild(t_, depth, parent, name)) {
                t_.m_keyAtDepth[depth] = known;
                MarkSubtreeSeen(known);
            }
            return;
        }
        const KeyInfo info = QueryKey(child.get());
        const bool keep = passes();
        OVRegKey_s* key = later_ ? FindChild(t_, depth, parent, name) : nullptr;
        if (key != nullptr) {
            t_.m_depth = depth;
            t_.m_keyAtDepth[depth] = key;
            key->seen = 1;
            if (!keep) {
                key->filtered = 1;
                key->hasSubkeys = 0;
                return;
            }
            key->deleted = 0;
            key->deletedAt = 0;
            OVRegValueInfo_s* fresh = ReadValues(t_, child.get(), s_.path, info);
            if (t_.OVValueFindAndUpdate(fresh, key) != 0) key->changeBits |= 1;
            OVTree::OVReleaseValueList(fresh);
        } else {
            const int ordinal = later_ ? HighestOrdinal(t_, depth, parent) + 1 : FirstOrdinal(t_, depth, parent);
            key = NewKey(t_, depth, name, ordinal);
            OVRegValueInfo_s* fresh = ReadValues(t_, child.get(), s_.path, info);
            if (later_) {
                // Found by this scan: the key and its values are seen, or the
                // deletion marking that follows would delete them at once.
                key->seen = 1;
                for (OVRegValueInfo_s* v = fresh; v != nullptr; v = v->next) v->seen = 1;
            }
            key->values = CellsOf(fresh);
            LinkAtTail(t_, depth, parent, key);
        }
        key->subkeyCount = static_cast<int>(info.subkeys);
        key->hasSubkeys = info.subkeys > 0 ? 1 : 0;
        if (!keep) {
            key->filtered = 1;
            if (later_) key->hasSubkeys = 0;
            return;
        }
        descend(key, child.get(), info.subkeys, depth);
    }

    OVTree& t_;
    RegScanState& s_;
    int rootType_;
    bool later_;
};

// A handle of its own for a predefined root: calls on the predefined value
// itself would each read the hive file anew.
platform::RegKey OpenRoot(HKEY root) {
    platform::RegKey key;
    if (root == nullptr || RegOpenKeyExA(root, nullptr, 0, KEY_READ, key.put()) != ERROR_SUCCESS) key.reset();
    return key;
}

}  // namespace

void OVTree::OVCreateRegistry(int rootType) {
    const HKEY root = RootHandle(rootType);
    if (root == nullptr) return;
    RegSession session(*this);
    ++m_oid[1];
    OVInitOidArray(1);
    if (OVAddRegRoot(root, rootType) == nullptr) return;
    OVAddRegistryTree(root, nullptr, CString(), rootType);
}

OVRegRoot_s* OVTree::OVAddRegRoot(HKEY root, int rootType) {
    if (rootType < 1 || rootType > OV_REGROOT_SLOTS) return nullptr;
    OVReleaseRegRoot(rootType);
    auto* r = new OVRegRoot_s;
    r->ordinal = m_oid[1];
    ++m_oid[1];
    r->rootType = rootType;
    r->root = &m_root;
    r->subkeyCount = OVRegRootSubKeys(root);
    m_root.regRoots[rootType - 1] = r;
    m_curRegRoot = r;
    return r;
}

void OVTree::OVAddRegistryTree(HKEY root, HKEY key, CString path, int rootType) {
    RegSession session(*this);
    RegScanState& s = session.state();
    Walker walker(*this, s, rootType, false);
    if (key == nullptr) {
        if (rootType < 1 || rootType > OV_REGROOT_SLOTS) return;
        if (m_root.regRoots[rootType - 1] == nullptr && OVAddRegRoot(root, rootType) == nullptr) return;
        OVRegRoot_s* r = m_root.regRoots[rootType - 1];
        m_curRegRoot = r;
        platform::RegKey rootKey = OpenRoot(root);
        const HKEY handle = rootKey ? rootKey.get() : root;
        const DWORD count = QueryKey(handle).subkeys;
        r->subkeyCount = static_cast<int>(count);
        s.path.clear();
        KeyParent parent;
        parent.root = r;
        walker.children(handle, count, 1, parent);
        return;
    }
    OVRegKey_s* node = OVAddRegKey(root, key, path, 0);
    if (node == nullptr) return;
    if (OVRegNotFiltered(path, rootType) == 0) {
        node->filtered = 1;
        return;
    }
    const int depth = DepthOf(path);
    if (node->subkeyCount <= 0 || depth + 1 >= OV_MAX_DEPTH) return;
    s.path.assign(path);
    KeyParent below;
    below.item = node;
    walker.children(key, static_cast<DWORD>(node->subkeyCount), depth + 1, below);
}

OVRegKey_s* OVTree::OVAddRegKey(HKEY root, HKEY key, CString path, int isNew) {
    if (key == nullptr) return nullptr;
    const int depth = DepthOf(path);
    const KeyParent parent = ParentAt(*this, depth);
    if (!parent.valid()) return nullptr;
    const int ordinal = isNew != 0 ? HighestOrdinal(*this, depth, parent) + 1 : FirstOrdinal(*this, depth, parent);
    OVRegKey_s* node = NewKey(*this, depth, LastComponent(path), ordinal);
    const KeyInfo info = QueryKey(key);
    node->subkeyCount = static_cast<int>(info.subkeys);
    node->hasSubkeys = info.subkeys > 0 ? 1 : 0;
    if (info.values > 0) node->values = OVCreateRegKeyInfo(root, key, path);
    LinkAtTail(*this, depth, parent, node);
    return node;
}

OVValuePtr_s* OVTree::OVCreateRegKeyInfo(HKEY, HKEY key, CString path) {
    if (key == nullptr) return nullptr;
    return CellsOf(ReadValues(*this, key, path, QueryKey(key)));
}

OVRegValueInfo_s* OVTree::OVCreateValueInfo(HKEY key, CString path, int index, unsigned maxNameLength,
                                            unsigned maxDataLength) {
    if (key == nullptr || index < 0) return nullptr;
    RegSession session(*this);
    RegScanState& s = session.state();
    const DWORD nameChars = std::max<unsigned>(maxNameLength, 1);
    if (s.valueName.size() < nameChars) s.valueName.resize(nameChars);
    // Four spare bytes, as the data of a string may be stored without its
    // terminator.
    std::size_t dataBytes = static_cast<std::size_t>(maxDataLength) + 4;
    if (s.valueData.size() < dataBytes) s.valueData.resize(dataBytes);

    DWORD type = 0;
    DWORD nameSize = nameChars;
    DWORD dataSize = static_cast<DWORD>(dataBytes);
    LONG rc = RegEnumValueA(key, static_cast<DWORD>(index), s.valueName.data(), &nameSize, nullptr, &type,
                            s.valueData.data(), &dataSize);
    if (rc == ERROR_MORE_DATA && dataSize > dataBytes) {
        // The data grew since the key was queried: once more with room for it.
        dataBytes = dataSize;
        s.valueData.resize(dataBytes);
        nameSize = nameChars;
        dataSize = static_cast<DWORD>(dataBytes);
        rc = RegEnumValueA(key, static_cast<DWORD>(index), s.valueName.data(), &nameSize, nullptr, &type,
                           s.valueData.data(), &dataSize);
    }
    if (rc != ERROR_SUCCESS) {
        if (rc != ERROR_NO_MORE_ITEMS) {
            std::string line = "\n value not recorded, registry path:";
            line += path;
            line += " value index: " + std::to_string(index);
            line += "\n error code: " + std::to_string(rc) + ' ' + platform::ErrorMessageText(static_cast<DWORD>(rc));
            OVLogError(line.c_str());
        }
        return nullptr;
    }
    auto* state = new OVRegValueInfo_s;
    state->instance = m_root.currentInstance;
    state->changeType = OV_ADDED;
    state->nameLength = static_cast<int>(nameSize);
    state->name = CopyText(std::string_view(s.valueName.data(), nameSize));
    state->valueType = static_cast<int>(type);
    state->dataLength = static_cast<int>(dataSize);
    if (dataSize > 0) {
        state->data = new std::uint8_t[dataSize];
        std::memcpy(state->data, s.valueData.data(), dataSize);
    }
    return state;
}

void OVTree::OVLinkKeyPtr(OVRegKey_s* key) {
    if (key == nullptr) return;
    const KeyParent parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return;
    LinkAtTail(*this, m_depth, parent, key);
}

int OVTree::OVHighestRegInst() {
    const KeyParent parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return 0;
    return HighestOrdinal(*this, m_depth, parent);
}

int OVTree::OVRegRootSubKeys(HKEY root) {
    platform::RegKey own = OpenRoot(root);
    return static_cast<int>(QueryKey(own ? own.get() : root).subkeys);
}

int OVTree::OVUpdateSnapShot(HKEY root, HKEY key, CString path, int rootType) {
    if (rootType < 1 || rootType > OV_REGROOT_SLOTS) return 1;
    RegSession session(*this);
    RegScanState& s = session.state();
    Walker walker(*this, s, rootType, true);
    if (key == nullptr) {
        OVRegRoot_s* r = m_root.regRoots[rootType - 1];
        if (r == nullptr) return 1;
        platform::RegKey rootKey = OpenRoot(root);
        const HKEY handle = rootKey ? rootKey.get() : root;
        const DWORD count = QueryKey(handle).subkeys;
        m_curRegRoot = r;
        m_oid[1] = r->ordinal;
        OVInitOidArray(1);
        r->subkeyCount = static_cast<int>(count);
        s.path.clear();
        KeyParent parent;
        parent.root = r;
        walker.children(handle, count, 1, parent);
        return 1;
    }
    OVRegKey_s* node = OVFindAndUpdate(root, key, path, rootType);
    if (node == nullptr || node->filtered != 0) return 1;
    const int depth = DepthOf(path);
    const DWORD count = QueryKey(key).subkeys;
    node->subkeyCount = static_cast<int>(count);
    node->hasSubkeys = count > 0 ? 1 : 0;
    if (count == 0 || depth + 1 >= OV_MAX_DEPTH) return 1;
    s.path.assign(path);
    KeyParent below;
    below.item = node;
    walker.children(key, count, depth + 1, below);
    return 1;
}

OVRegKey_s* OVTree::OVFindAndUpdate(HKEY root, HKEY key, CString path, int rootType) {
    if (key == nullptr) return nullptr;
    const int depth = DepthOf(path);
    const KeyParent parent = ParentAt(*this, depth);
    if (!parent.valid()) return nullptr;
    const bool keep = OVRegNotFiltered(path, rootType) != 0;
    OVRegKey_s* node = FindChild(*this, depth, parent, LastComponent(path));
    m_depth = depth;
    if (node == nullptr) {
        node = OVAddRegKey(root, key, path, 1);
        if (node == nullptr) return nullptr;
        node->added = 1;
        node->seen = 1;
        for (OVValuePtr_s* cell = node->values; cell != nullptr; cell = cell->next) {
            if (cell->history != nullptr) cell->history->seen = 1;
        }
        if (!keep) node->filtered = 1;
        return node;
    }
    m_keyAtDepth[depth] = node;
    node->seen = 1;
    if (!keep) {
        node->filtered = 1;
        return node;
    }
    node->deleted = 0;
    node->deletedAt = 0;
    OVRegValueInfo_s* fresh = OVCreatValueLinkList(root, key, path);
    if (OVValueFindAndUpdate(fresh, node) != 0) node->changeBits |= 1;
    OVReleaseValueList(fresh);
    return node;
}

OVRegKey_s* OVTree::OVGetRegKeyPtr(CString name) {
    const KeyParent parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return nullptr;
    OVRegKey_s* found = nullptr;
    if (RegScanLevel* level = ActiveLevel(*this, m_depth, parent); level != nullptr && level->indexed) {
        if (const RegScanLevel::Entry* entry = level->find(name)) found = entry->cell->key;
    } else {
        found = ChildNamed(*parent.head(), name);
    }
    if (found != nullptr) m_keyAtDepth[m_depth] = found;
    return found;
}

OVRegKey_s* OVTree::OVGetKeyPtr(OVRegRoot_s* root) {
    if (root == nullptr) return nullptr;
    return ChildWithOrdinal(root->children, m_oid[2]);
}

OVRegKey_s* OVTree::OVGetKeyPtr(OVRegKey_s* key, int level) {
    if (key == nullptr || level < 0 || level >= OV_MAX_DEPTH) return nullptr;
    return ChildWithOrdinal(key->children, m_oid[level]);
}

OVRegValueInfo_s* OVTree::OVCreatValueLinkList(HKEY, HKEY key, CString path) {
    if (key == nullptr) return nullptr;
    return ReadValues(*this, key, path, QueryKey(key));
}

int OVTree::OVValueFindAndUpdate(OVRegValueInfo_s* fresh, OVRegKey_s* key) {
    if (key == nullptr) return 0;
    // The newest state of each value carries its name. For a key with many
    // values the names are indexed once, so the merge stays linear.
    int cells = 0;
    OVValuePtr_s* tail = nullptr;
    for (OVValuePtr_s* cell = key->values; cell != nullptr; cell = cell->next) {
        ++cells;
        tail = cell;
    }
    std::unordered_map<std::string_view, OVValuePtr_s*> byName;
    const bool indexed = cells > kIndexThreshold;
    if (indexed) {
        byName.reserve(static_cast<std::size_t>(cells));
        for (OVValuePtr_s* cell = key->values; cell != nullptr; cell = cell->next) {
            const OVRegValueInfo_s* newest = OVFindLastValueInfo(cell->history);
            if (newest != nullptr && newest->name != nullptr) byName.try_emplace(std::string_view(newest->name), cell);
        }
    }
    int changed = 0;
    for (OVRegValueInfo_s* f = fresh; f != nullptr; f = f->next) {
        const std::string_view name(f->name != nullptr ? f->name : "");
        OVValuePtr_s* match = nullptr;
        if (indexed) {
            const auto it = byName.find(name);
            if (it != byName.end()) match = it->second;
        } else {
            for (OVValuePtr_s* cell = key->values; cell != nullptr; cell = cell->next) {
                const OVRegValueInfo_s* newest = OVFindLastValueInfo(cell->history);
                if (newest != nullptr && newest->name != nullptr && name == newest->name) {
                    match = cell;
                    break;
                }
            }
        }
        if (match != nullptr) {
            if (OVValueInfoCompare(f, OVFindLastValueInfo(match->history)) == 0) {
                // A value rewritten at every snapshot is marked on its newest
                // state and its history trimmed, so it does not grow without
                // bound.
                if (OVFreqChangedValue(match)) OVSetFreqChangeFlag(match);
                changed = 1;
            }
            continue;
        }
        auto* cell = new OVValuePtr_s;
        cell->history = CopyState(*f, m_root.currentInstance, OV_ADDED);
        if (tail != nullptr) {
            tail->next = cell;
        } else {
            key->values = cell;
        }
        tail = cell;
        // Two fresh values never share a name, but the index must not point
        // at a later cell for a name it already holds.
        if (indexed) byName.try_emplace(std::string_view(cell->history->name), cell);
        changed = 1;
    }
    return changed;
}

int OVTree::OVValueInfoCompare(OVRegValueInfo_s* fresh, OVRegValueInfo_s* newest) {
    if (fresh == nullptr || newest == nullptr) return 1;
    if (SameValue(*fresh, *newest)) {
        newest->seen = 1;
        return 1;
    }
    newest->next = CopyState(*fresh, m_root.currentInstance, OV_CHANGED);
    return 0;
}

int OVTree::OVAddValueInfoNode(OVRegValueInfo_s* fresh, OVRegKey_s* key) {
    if (fresh == nullptr || key == nullptr) return 1;
    auto* cell = new OVValuePtr_s;
    cell->history = CopyState(*fresh, m_root.currentInstance, OV_ADDED);
    if (OVValuePtr_s* last = OVGetLastValuePtr(key)) {
        last->next = cell;
    } else {
        key->values = cell;
    }
    return 1;
}

OVValuePtr_s* OVTree::OVGetLastValuePtr(OVRegKey_s* key) {
    if (key == nullptr || key->values == nullptr) return nullptr;
    OVValuePtr_s* cell = key->values;
    while (cell->next != nullptr) cell = cell->next;
    return cell;
}

OVRegValueInfo_s* OVTree::OVFindLastValueInfo(OVRegValueInfo_s* history) {
    if (history == nullptr) return nullptr;
    while (history->next != nullptr) history = history->next;
    return history;
}

void OVTree::OVReleaseValueList(OVRegValueInfo_s* list) {
    while (list != nullptr) {
        OVRegValueInfo_s* next = list->next;
        FreeState(list);
        list = next;
    }
}
