// File filters: folders the user chose not to track. A filter is a path prefix;
// the scan does not descend into a folder whose path starts with one, and the
// tree in memory drops what it held below such a folder.
//
// "ovFilter.ov" in the working directory holds one pattern per line. In the
// network editions the store's copy is the master: a newer one is copied over
// the local copy before it is read.
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/file_scan.h"
#include "engine/filter_file.h"
#include "engine/ovtree.h"

namespace {

constexpr const char* kFilterFileName = "ovFilter.ov";

}  // namespace

bool PathPassesFileFilters(const OVFiltersPtr_s* filters, std::string_view path) {
    for (const OVFiltersPtr_s* cell = filters; cell != nullptr; cell = cell->next) {
        // An empty pattern is a prefix of every path: it stops the whole scan
        // below the drives' top level, as the filter file says.
        if (filterfile::PatternCovers(cell->pattern, path)) return false;
    }
    return true;
}

OVFiltersPtr_s* OVTree::OVCreateFilters() {
    filterfile::FreeList(m_fileFilters);
    m_fileFilters = nullptr;

    if (!filterfile::RefreshFromStore(m_ctx, kFilterFileName)) {
        // A stale local copy would filter what the user no longer wants
        // filtered (or the reverse); no filters is the honest answer.
        OVLogError("could not copy ovFilter.ov from the store; no file filters for this snapshot\n");
        return nullptr;
    }

    OVFiltersPtr_s* head = nullptr;
    OVFiltersPtr_s** tail = &head;
    if (!filterfile::ReadLines(m_ctx, kFilterFileName, [&tail](std::string_view line) {
            auto* cell = new OVFiltersPtr_s;
            filterfile::StorePattern(cell->pattern, line);
            *tail = cell;
            tail = &cell->next;
        })) {
        return nullptr;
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
    filterfile::FreeList(m_fileFilters);
    m_fileFilters = nullptr;
    filterfile::FreeList(m_regFilters);
    m_regFilters = nullptr;
}
