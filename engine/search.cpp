// Search in snapshots: files, folders and keys whose names match a pattern
// with "*" wildcards, below a start object, in the full view or the change
// view; and the next match after a previous one.
//
// A result is the chain of identifiers from the start object down to the
// match, so that a front end can open its tree level by level. The search
// keeps no state: the previous result carries the position, and the next
// match climbs that chain, continuing after each element in turn.
//
// The walk sees what a listing of each level in the chosen view shows: in the
// change view only items that changed or have a change below them. Levels are
// listed from the trees in memory, so the view must have been prepared (its
// root level listed) before a search, as for any identifier of that view.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/ovtree.h"
#include "engine/scan_level.h"

namespace {

constexpr int kFullView = 1;
// Characters of a pattern and of a name that take part in a match.
constexpr std::size_t kMatchedMax = 99;
// An identifier must fit the 100-byte field of a result element.
constexpr std::size_t kOidMax = sizeof(_oidPathList::oid) - 1;

// Object types of a listed child, as the browsing listings number them.
constexpr int kTypeFile = 2;
constexpr int kTypeKeyWithoutSubkeys = 9;

struct Child {
    std::string oid;
    std::string name;
    int objectType = 0;
};

std::string UpperCopy(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    const std::size_t n = ::strnlen(text, kMatchedMax);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.push_back(c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c));
    }
    return out;
}

template <class Item>
bool ShowsChange(const Item* item) {
    return (item->changedBelow & 1) != 0 || item->addedBelow != 0 || item->deletedBelow != 0;
}

_oidPathList* Element(std::string_view oid) {
    auto* e = new _oidPathList;
    const std::size_t n = oid.size() < kOidMax ? oid.size() : kOidMax;
    std::memcpy(e->oid, oid.data(), n);
    e->oid[n] = '\0';
    return e;
}

_oidPathList* LastOf(_oidPathList* list) {
    while (list != nullptr && list->next != nullptr) list = list->next;
    return list;
}

}  // namespace

// ---------------------------------------------------------------- name match

// Upper-cased copies of at most 99 characters each. A star skips to the first
// occurrence of the character that follows it and never goes back, so *.TXT
// does not match A.B.TXT and A*B does not match AXBXB.
bool OVTree::OVNameMatch(const char* pattern, const char* name) {
    const std::string pat = UpperCopy(pattern);
    const std::string str = UpperCopy(name);
    std::size_t p = 0;
    std::size_t s = 0;
    while (p < pat.size() && s < str.size()) {
        if (pat[p] == '*') {
            ++p;
            if (p == pat.size()) break;
            while (s < str.size() && str[s] != pat[p]) ++s;
            if (s == str.size()) break;
        } else if (pat[p] != str[s]) {
            break;
        }
        while (p < pat.size() && s < str.size() && pat[p] == str[s] && pat[p] != '*') {
            ++p;
            ++s;
        }
    }
    const bool patEnd = p == pat.size();
    const bool strEnd = s == str.size();
    if (patEnd && strEnd) return true;
    if (!patEnd && pat[p] == '*' && p + 1 == pat.size() && strEnd) return true;
    return patEnd && !strEnd && !pat.empty() && pat.back() == '*';
}

// ---------------------------------------------------------------- listings

namespace {

// The children of one level as the listing of the view shows them: the
// identifier of each (parent's identifier, ".", ordinal), its name and type.
// A child whose identifier would not fit a result element is left out: a cut
// identifier would name another object.
template <class Cell>
std::vector<Child> ListCells(Cell* list, const std::string& parentOid, int view) {
    std::vector<Child> out;
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        auto* item = CellItem(cell);
        if (item == nullptr || (view != kFullView && !ShowsChange(item))) continue;
        Child c;
        c.oid = parentOid + "." + std::to_string(item->ordinal);
        if (c.oid.size() > kOidMax) continue;
        if constexpr (std::is_same_v<decltype(item), OVNode_s*>) {
            c.name = std::string(item->name.view());
            c.objectType = item->isDirectory ? 1 : kTypeFile;
        } else {
            c.name = item->name != nullptr ? item->name : "";
            c.objectType = item->hasSubkeys ? 8 : kTypeKeyWithoutSubkeys;
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

namespace {

// Listing helper with access to the tree; kept out of the class so that the
// header shows only the search's own members.
struct Lister {
    OVTree& t;

    std::vector<Child> rootLevel(int view) {
        std::vector<Child> out;
        const std::string rootId = std::to_string(t.m_root.rootId);
        // Identifiers of this level name volumes and roots by ordinal; later
        // resolution needs to know which ordinal is which.
        for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
            const OVVolume_s* v = t.m_root.volumes[slot];
            if (v == nullptr) continue;
            t.m_volumeIds[slot] = v->ordinal;
            out.push_back({rootId + "." + std::to_string(v->ordinal), std::string(1, v->driveLetter), 0});
        }
        static constexpr int kTypes[3] = {4, 5, 7};
        for (int slot = 0; slot < 3; ++slot) {
            const OVRegRoot_s* r = t.m_root.regRoots[slot];
            if (r == nullptr) continue;
            t.m_regRootIds[slot] = r->ordinal;
            std::string name = view == kFullView ? "" : "REGISTRY: ";
            name += RegRootName(slot + 1);
            out.push_back({rootId + "." + std::to_string(r->ordinal), std::move(name), kTypes[slot]});
        }
        return out;
    }

    std::vector<Child> children(const std::string& parentOid, int view) {
        if (parentOid.empty()) return rootLevel(view);
        t.m_oid[0] = t.m_root.rootId;
        const int n = t.OVMakeOid_a(CString(parentOid));
        if (n <= 1) return {};
        if (n == 2) {
            if (t.OVFileInstance()) {
                OVVolume_s* v = view == kFullView ? t.OVGetVolumePtr() : t.OVCVGetVolumePtr();
                return v != nullptr ? ListCells(v->children, parentOid, view) : std::vector<Child>{};
            }
            if (t.OVRegInstance()) {
                OVRegRoot_s* r = view == kFullView ? t.OVGetRegRootPtr() : t.OVCVGetRegRootPtr();
                return r != nullptr ? ListCells(r->children, parentOid, view) : std::vector<Child>{};
            }
            return {};
        }
        if (t.OVFileInstance()) {
            OVNode_s* node = t.OVgetFileTreePtr(CString(parentOid));
            return node != nullptr ? ListCells(node->children, parentOid, view) : std::vector<Child>{};
        }
        if (t.OVRegInstance()) {
            OVRegKey_s* key = t.OVgetRegTreePtr(CString(parentOid));
            return key != nullptr ? ListCells(key->children, parentOid, view) : std::vector<Child>{};
        }
        return {};
    }
};

}  // namespace

// ---------------------------------------------------------------- search step

// Depth first, an object before its children; the parent itself is never
// tested. The recursion follows the tree, whose depth identifiers bound.
_oidPathList* OVTree::OVSearchOidName(CString parentOid, CString resumeOid, char* pattern, TREE_TRAVERSAL traversal,
                                      int view, int skipResumed) {
    Lister lister{*this};
    std::vector<Child> level = lister.children(parentOid, view);
    if (level.empty()) return nullptr;

    // With a resumed child searched below, the chain goes through that child.
    std::string through;
    std::size_t from = 0;
    if (!resumeOid.empty()) {
        std::size_t at = 0;
        while (at < level.size() && level[at].oid != resumeOid) ++at;
        if (at == level.size()) return nullptr;
        const Child& resumed = level[at];
        if (resumed.objectType == kTypeFile || resumed.objectType == kTypeKeyWithoutSubkeys || skipResumed == 1) {
            from = at + 1;
        } else {
            through = resumed.oid;
            level = lister.children(resumed.oid, view);
        }
    }

    _oidPathList* found = nullptr;
    for (std::size_t i = from; i < level.size() && found == nullptr; ++i) {
        const Child& c = level[i];
        if (OVNameMatch(pattern, c.name.c_str())) {
            found = Element(c.oid);
        } else if (traversal == TRAVERSE_SUBTREE) {
            found = OVSearchOidName(CString(c.oid), CString(), pattern, traversal, view, 0);
            if (found != nullptr) {
                // The step below starts its chain with the child itself.
                _oidPathList* below = found;
                found = below->next;
                below->next = nullptr;
                OVFreeOidPathList(below);
                _oidPathList* head = Element(c.oid);
                head->next = found;
                found = head;
            }
        }
    }
    if (found == nullptr) return nullptr;
    if (!through.empty()) {
        _oidPathList* head = Element(through);
        head->next = found;
        found = head;
    }
    _oidPathList* head = Element(parentOid);
    head->next = found;
    return head;
}

// ---------------------------------------------------------------- first match

_oidPathList* OVTree::searchByPath(const char* start, char* pattern, bool files, int view) {
    const std::string_view path(start);
    if (path.empty()) return nullptr;
    std::vector<std::string> components;
    std::string_view rest;
    if (files) {
        // "C:\WINDOWS\SYSTEM": the drive letter alone, then what follows "C:\".
        components.emplace_back(1, path[0]);
        rest = path.size() > 3 ? path.substr(3) : std::string_view();
    } else {
        rest = path;
    }
    // Components are separated by one backslash; empty ones (a doubled
    // backslash, a trailing one) are passed over, so registry paths may be
    // written with one backslash or two between their names.
    while (!rest.empty()) {
        const std::size_t at = rest.find('\\');
        const std::string_view piece = rest.substr(0, at);
        if (!piece.empty()) components.emplace_back(piece);
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }

    std::string parent;
    for (std::string& component : components) {
        _oidPathList* step = OVSearchOidName(CString(parent), CString(), component.data(), TRAVERSE_LEVEL, view, 0);
        if (step == nullptr) return nullptr;
        parent = LastOf(step)->oid;
        OVFreeOidPathList(step);
    }
    return OVSearchOidName(CString(parent), CString(), pattern, TRAVERSE_SUBTREE, view, 0);
}

_oidPathList* OVTree::OVFindFile(char* start, char* pattern, bool byIdentifier, int view) {
    if (start == nullptr || pattern == nullptr) return nullptr;
    if (!byIdentifier) return searchByPath(start, pattern, true, view);
    return OVSearchOidName(CString(start), CString(), pattern, TRAVERSE_SUBTREE, view, 0);
}

_oidPathList* OVTree::OVFindRegistry(char* start, char* pattern, bool byIdentifier, int view) {
    if (start == nullptr || pattern == nullptr) return nullptr;
    if (!byIdentifier) return searchByPath(start, pattern, false, view);
    return OVSearchOidName(CString(start), CString(), pattern, TRAVERSE_SUBTREE, view, 0);
}

// ---------------------------------------------------------------- next match

_oidPathList* OVTree::OVFindNextMatch(CString, _oidPathList* previous, char* pattern, int view) {
    if (previous == nullptr) return nullptr;
    if (pattern == nullptr) {
        OVFreeOidPathList(previous);
        return nullptr;
    }
    _oidPathList* last = LastOf(previous);
    _oidPathList* found = OVSearchOidName(CString(last->oid), CString(), pattern, TRAVERSE_SUBTREE, view, 0);
    while (found == nullptr) {
        if (previous->next == nullptr) {
            // Down to the start object: every match below it has been given.
            OVFreeOidPathList(previous);
            return nullptr;
        }
        _oidPathList* beforeLast = previous;
        while (beforeLast->next->next != nullptr) beforeLast = beforeLast->next;
        const std::string resumed = beforeLast->next->oid;
        delete beforeLast->next;
        beforeLast->next = nullptr;
        last = beforeLast;
        found = OVSearchOidName(CString(last->oid), CString(resumed), pattern, TRAVERSE_SUBTREE, view, 1);
    }
    if (std::strcmp(found->oid, last->oid) == 0) {
        last->next = found->next;
        delete found;
    } else {
        last->next = found;
    }
    return previous;
}

void OVTree::OVFreeOidPathList(_oidPathList* list) {
    while (list != nullptr) {
        _oidPathList* next = list->next;
        delete list;
        list = next;
    }
}
