// Change navigation: from the selected object to the next object, in tree
// order, whose change for the compare pair is of a given kind, without opening
// the folders and keys in between.
//
// Tree order is depth-first pre-order over the volumes in drive order, then the
// registry roots 1 to 3. The search is one loop over those tops: the top of the
// start object is searched after the start, and every later top from its
// beginning, each at most once. Inside a top, a subtree whose count below for
// the kind is 0 is not entered, so a search touches only the branches leading
// to objects of the kind. The identifier of the object found is built on the
// way down, so a search never walks up parent pointers.
//
// The views differ where the stored trees differ: the change view searches the
// pruned change tree in memory and passes over a top with nothing in it; the
// full view loads one tree at a time (the file tree or one registry root), and
// a search that starts at an empty volume or reaches an empty registry root
// ends there without a result.
#include <string>
#include <vector>

#include "engine/browse_fill.h"
#include "engine/ovtree.h"
#include "engine/scan_level.h"

namespace {

int NormalKind(int kind) { return kind >= OV_CHANGED && kind <= OV_DELETED ? kind : OV_CHANGED; }

template <class Item>
int CountBelow(const Item* item, int kind) {
    switch (kind) {
        case OV_ADDED: return item->addedBelowCount;
        case OV_DELETED: return item->deletedBelowCount;
        default: return item->changedBelowCount;
    }
}

// One top of the tree order: a volume slot or a registry root type.
struct Top {
    bool volume = false;
    int index = 0;  // volume slot, or root type
};

// The search inside the trees, for either kind of cell.
template <class Cell>
class Search {
public:
    using Item = std::remove_pointer_t<decltype(CellItem(static_cast<Cell*>(nullptr)))>;

    Search(int kind, bool fullView) : kind_(kind), fullView_(fullView) {}

    // The first object of the kind in `list` and below, in pre-order; `oid`
    // is the identifier of the list's owner and is left as it was.
    OVobjectInfo_s* below(Cell* list, std::string& oid, int depth) const {
        const std::size_t base = oid.size();
        for (Cell* cell = list; cell != nullptr; cell = cell->next) {
            Item* item = CellItem(cell);
            if (item == nullptr) continue;
            oid += '.';
            oid += std::to_string(item->ordinal);
            OVobjectInfo_s* found = nullptr;
            if (item->reportChangeType == kind_) {
                found = browse::ItemRecord(item, oid);
            } else if (CountBelow(item, kind_) > 0 && depth + 1 < OV_MAX_DEPTH) {
                found = below(item->children, oid, depth + 1);
            }
            oid.resize(base);
            if (found != nullptr) return found;
        }
        return nullptr;
    }

    // The first object of the kind after chain.back() inside its top: below it,
    // then after it and after each of its ancestors (never the ancestors
    // themselves). chain[0] is in `top`, chain[k] in chain[k - 1]'s list.
    OVobjectInfo_s* after(Cell* top, const std::vector<Item*>& chain, const std::string& topOid) const {
        // The identifiers of the chain's levels: topOid, then one ordinal per level.
        std::vector<std::string> texts{topOid};
        for (const Item* item : chain) texts.push_back(texts.back() + "." + std::to_string(item->ordinal));

        std::string oid = texts.back();
        if (OVobjectInfo_s* found = below(chain.back()->children, oid, static_cast<int>(chain.size()))) return found;
        for (std::size_t level = chain.size(); level-- > 0;) {
            Cell* list = level == 0 ? top : chain[level - 1]->children;
            Cell* cell = list;
            while (cell != nullptr && CellItem(cell) != chain[level]) cell = cell->next;
            if (cell == nullptr) return nullptr;
            for (cell = cell->next; cell != nullptr; cell = cell->next) {
                Item* sibling = CellItem(cell);
                if (sibling == nullptr) continue;
                oid = texts[level] + "." + std::to_string(sibling->ordinal);
                if (sibling->reportChangeType == kind_) {
                    if (OVobjectInfo_s* found = browse::ItemRecord(sibling, oid)) return found;
                    continue;
                }
                // The full view enters only subtrees that hold the kind; the
                // change view enters any (a frequently changed key there may
                // qualify without being counted).
                const bool enter = fullView_ ? CountBelow(sibling, kind_) > 0 : sibling->children != nullptr;
                if (!enter) continue;
                if (OVobjectInfo_s* found = below(sibling->children, oid, static_cast<int>(level) + 1)) return found;
            }
        }
        return nullptr;
    }

private:
    int kind_;
    bool fullView_;
};

// The items from the top list down to the item an identifier names (ordinals
// in oid[2..components - 1]); empty when a step finds nothing.
template <class Cell>
auto Chain(Cell* top, const int* oid, int components) {
    using Item = std::remove_pointer_t<decltype(CellItem(top))>;
    std::vector<Item*> chain;
    Cell* list = top;
    for (int k = 2; k < components; ++k) {
        Item* item = ChildWithOrdinal(list, oid[k]);
        if (item == nullptr) return std::vector<Item*>();
        chain.push_back(item);
        list = item->children;
    }
    return chain;
}

}  // namespace

OVobjectInfo_s* OVTree::OVNodeChanged(OVNode_s* node, int kind, const std::string& oid) {
    if (node == nullptr || node->reportChangeType != NormalKind(kind)) return nullptr;
    return browse::ItemRecord(node, oid);
}

OVobjectInfo_s* OVTree::OVKeyChanged(OVRegKey_s* key, int kind, const std::string& oid) {
    if (key == nullptr || key->reportChangeType != NormalKind(kind)) return nullptr;
    return browse::ItemRecord(key, oid);
}

OVobjectInfo_s* OVTree::OVFindNextChange() {
    m_viewMode = 1;
    return findNext(CString(), OV_CHANGED, false);
}

OVobjectInfo_s* OVTree::OVFindNextChange(CString start, int kind) { return findNext(start, kind, false); }

OVobjectInfo_s* OVTree::OVFVFindNextChange() {
    m_viewMode = 2;
    return findNext(CString(), OV_CHANGED, true);
}

OVobjectInfo_s* OVTree::OVFVFindNextChange(CString start, int kind) { return findNext(start, kind, true); }

OVobjectInfo_s* OVTree::findNext(const CString& start, int kind, bool fullView) {
    kind = NormalKind(kind);
    const std::string rootText = std::to_string(m_root.rootId);
    // No start: the volume or root whose ordinal is 1.
    const int components = checkedOid(start.empty() ? CString(rootText + ".1") : start);
    if (components < 2) return nullptr;
    int oid[OV_MAX_DEPTH];
    for (int i = 0; i < OV_MAX_DEPTH; ++i) oid[i] = m_oid[i];

    // The tops in tree order, and the one the start lies in.
    std::vector<Top> tops;
    int startTop = -1;
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
        if (m_volumeIds[slot] == 0) continue;
        if (startTop < 0 && m_volumeIds[slot] == oid[1]) startTop = static_cast<int>(tops.size());
        tops.push_back(Top{true, slot});
    }
    for (int type = OV_HKEY_USERS; type <= OV_HKEY_CURRENT_CONFIG; ++type) {
        if (startTop < 0 && m_regRootIds[type - 1] == oid[1]) startTop = static_cast<int>(tops.size());
        tops.push_back(Top{false, type});
    }
    if (startTop < 0) return nullptr;

    // The top's list in memory (loading it in the full view); `present` is
    // false when the top has no tree (no store, or a store that cannot be read).
    auto volumeOf = [this, fullView](int slot) -> OVVolume_s* {
        if (!fullView) {
            OVVolume_s* v = m_root.volumes[slot];
            return v != nullptr && v->ordinal == m_volumeIds[slot] ? v : nullptr;
        }
        if (!m_fileTreeLoaded) {
            for (int type = 1; type <= OV_REGROOT_SLOTS; ++type) OVReleaseRegTree(type);
        }
        m_oid[1] = m_volumeIds[slot];
        return OVGetVolumePtr();
    };
    auto rootOf = [this, fullView](int type) -> OVRegRoot_s* {
        if (fullView) return fullViewRegRoot(type);
        OVRegRoot_s* r = m_root.regRoots[type - 1];
        return r != nullptr && m_regRootIds[type - 1] != 0 && r->ordinal == m_regRootIds[type - 1] ? r : nullptr;
    };

    const Search<OVFilePtr_s> files(kind, fullView);
    const Search<OVRegPtr_s> keys(kind, fullView);

    for (int i = startTop; i < static_cast<int>(tops.size()); ++i) {
        const Top& top = tops[static_cast<std::size_t>(i)];
        const bool isStart = i == startTop;
        const bool fromInside = isStart && components > 2;
        if (top.volume) {
            OVVolume_s* v = volumeOf(top.index);
            if (v == nullptr) {
                if (isStart) return nullptr;
                continue;
            }
            std::string text = rootText + "." + std::to_string(v->ordinal);
            if (fromInside) {
                const auto chain = Chain(v->children, oid, components);
                if (chain.empty()) return nullptr;
                if (OVobjectInfo_s* found = files.after(v->children, chain, text)) return found;
                continue;
            }
            if (v->children == nullptr) {
                if (fullView && isStart) return nullptr;
                continue;
            }
            if (OVobjectInfo_s* found = files.below(v->children, text, 0)) return found;
            continue;
        }
        OVRegRoot_s* r = rootOf(top.index);
        if (r == nullptr) {
            if (isStart) return nullptr;
            continue;
        }
        std::string text = rootText + "." + std::to_string(r->ordinal);
        if (fromInside) {
            const auto chain = Chain(r->children, oid, components);
            if (chain.empty()) return nullptr;
            if (OVobjectInfo_s* found = keys.after(r->children, chain, text)) return found;
            continue;
        }
        if (r->children == nullptr) {
            if (fullView) return nullptr;
            continue;
        }
        if (OVobjectInfo_s* found = keys.below(r->children, text, 0)) return found;
    }
    return nullptr;
}
