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
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/filter_file.h"
#include "engine/ovtree.h"
#include "engine/registry_scan.h"

namespace {

constexpr const char* kFilterFileName = "ovRegFilter.ov";
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

OVRegKey_s* MatchComponent(OVRegPtr_s* list, std::string_view component) {
    component = TrimBlanks(component);
    for (OVRegPtr_s* cell = list; cell != nullptr; cell = cell->next) {
        if (cell->key != nullptr && cell->key->name != nullptr &&
            filterfile::SameIgnoringCase(cell->key->name, component)) {
            return cell->key;
        }
    }
    return nullptr;
}

}  // namespace

bool PathPassesRegFilters(const OVRegFiltersPtr_s* filters, int rootType, std::string_view path) {
    for (const OVRegFiltersPtr_s* cell = filters; cell != nullptr; cell = cell->next) {
        if (cell->rootType == rootType && filterfile::PatternCovers(cell->pattern, path)) return false;
    }
    return true;
}

OVRegFiltersPtr_s* OVTree::OVRegCreateFilters() {
    filterfile::FreeList(m_regFilters);
    m_regFilters = nullptr;

    if (!filterfile::RefreshFromStore(m_ctx, kFilterFileName)) {
        OVLogError("could not copy ovRegFilter.ov from the store; no registry filters for this snapshot\n");
        return nullptr;
    }

    OVRegFiltersPtr_s* head = nullptr;
    OVRegFiltersPtr_s** tail = &head;
    if (!filterfile::ReadLines(m_ctx, kFilterFileName, [&tail](std::string_view line) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' ||
                                     line.back() == '\r')) {
                line.remove_suffix(1);
            }
            // A line that names no root is skipped alone; the lines after it
            // stay.
            if (line.empty() || line[0] < '1' || line[0] > '5') return;
            auto* cell = new OVRegFiltersPtr_s;
            cell->rootType = line[0] - '0';
            filterfile::StorePattern(cell->pattern, line.substr(1));
            *tail = cell;
            tail = &cell->next;
        })) {
        return nullptr;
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
