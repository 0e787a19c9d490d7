// The marks every file, folder, key and value carries, in two phases.
//
// Snapshot phase, around each scan: marks of the last snapshot are reset,
// items the scan no longer found are marked deleted (with a deletion state),
// items that changed in each of the last five instances are marked frequently
// changed and their history trimmed, and the snapshot counts are recomputed.
//
// Compare phase, whenever a change view is built for a pair of instances:
// every item gets its report change type for the pair, "something below
// changed / was added / was deleted" is propagated to every ancestor, and the
// report counts are recomputed.
//
// Every walk is one depth-first pass over the linked lists, without allocation
// other than the deletion states it appends. Recursion follows the tree, whose
// depth the per-depth tables bound; a walk stops descending at that bound so
// that a damaged tree cannot run it off the stack.
#include <cstring>

#include "engine/ovtree.h"
#include "engine/scan_level.h"

namespace {

// Instances a frequently changed item must have a state in, the newest included.
constexpr int kFrequentSpan = 5;
// A history trimmed by the frequently-changed rule keeps this many states.
constexpr int kFrequentHistory = 4;

// changeBits is a shift register of "changed" marks, one bit per snapshot; the
// oldest falls off the top.
int ShiftedBits(int bits) { return static_cast<int>(static_cast<unsigned>(bits) << 1); }

bool DescendFrom(int level) { return level + 1 < OV_MAX_DEPTH; }

OVRegRoot_s* RootOfType(OVRootInfo_s& root, int rootType) {
    if (rootType < 1 || rootType > OV_REGROOT_SLOTS) return nullptr;
    return root.regRoots[rootType - 1];
}

// Pre-order walk: fn(item) for every node or key, children after their parent.
template <class Cell, class Fn>
void EachItem(Cell* list, int level, Fn& fn) {
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        auto* item = CellItem(cell);
        if (item == nullptr) continue;
        fn(item);
        if (item->children != nullptr && DescendFrom(level)) EachItem(item->children, level + 1, fn);
    }
}

// The counting walk: the accumulator of a list gets one per item and the
// counts of everything below it; each item keeps the counts of its children.
template <class Cell>
void CountSnapshot(Cell* list, OVCounters_s* acc, int level) {
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        auto* item = CellItem(cell);
        if (item == nullptr) continue;
        ++acc->total;
        if ((item->changeBits & 1) != 0) ++acc->changed;
        if (item->deleted) ++acc->deleted;
        if (item->added) ++acc->added;
        OVCounters_s below;
        if (DescendFrom(level)) CountSnapshot(item->children, &below, level + 1);
        item->totalBelow = below.total;
        item->changedBelowCount = below.changed;
        item->addedBelowCount = below.added;
        item->deletedBelowCount = below.deleted;
        acc->total += below.total;
        acc->changed += below.changed;
        acc->added += below.added;
        acc->deleted += below.deleted;
    }
}

// Report counts: as above but from reportChangeType; an item's total below
// keeps its snapshot value. A frequently changed key is not counted as changed.
template <class Cell>
void CountReport(Cell* list, OVCounters_s* acc, int level, bool keyRule) {
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        auto* item = CellItem(cell);
        if (item == nullptr) continue;
        ++acc->total;
        switch (item->reportChangeType) {
            case OV_CHANGED:
                if (!keyRule || !item->freqChanged) {
                    ++acc->changed;
                    ++acc->changedForReport;
                }
                break;
            case OV_ADDED:
                ++acc->added;
                break;
            case OV_DELETED:
                ++acc->deleted;
                break;
            default:
                break;
        }
        OVCounters_s below;
        if (DescendFrom(level)) CountReport(item->children, &below, level + 1, keyRule);
        item->changedBelowCount = below.changed;
        item->addedBelowCount = below.added;
        item->deletedBelowCount = below.deleted;
        acc->total += below.total;
        acc->changed += below.changed;
        acc->added += below.added;
        acc->deleted += below.deleted;
    }
}

// Sets the item's own mark and its ancestors' up to the volume or root record
// (parentKind 1 is a node or key, 2 the volume or root).
template <class Item, class Mark>
void MarkUpward(Item* item, Mark mark) {
    for (int steps = 0; item != nullptr && steps <= OV_MAX_DEPTH; ++steps) {
        mark(item);
        item = item->parentKind == OV_PARENT_NODE ? static_cast<Item*>(item->parent) : nullptr;
    }
}

template <class Item>
void Propagate(Item* item) {
    switch (item->reportChangeType) {
        case OV_CHANGED:
            if (!item->freqChanged) MarkUpward(item, [](Item* i) { i->changedBelow |= 1; });
            break;
        case OV_ADDED:
            MarkUpward(item, [](Item* i) { i->addedBelow = 1; });
            break;
        case OV_DELETED:
            MarkUpward(item, [](Item* i) { i->deletedBelow = 1; });
            break;
        default:
            break;
    }
}

template <class Item>
bool ShowsChangeBelow(const Item* item) {
    return (item->changedBelow & 1) != 0 || item->addedBelow || item->deletedBelow;
}

}  // namespace

// ---- compare pair and compare phase ----

bool OVTree::OVSetCompareChangeNum(int from, int to) {
    if (from < 0 || from >= m_root.currentInstance) return false;
    if (to > m_root.currentInstance) to = m_root.currentInstance;
    if (to <= from) return false;
    m_compareFrom = from;
    m_compareTo = to;
    return true;
}

// The change type of the newest state inside (from, to]; states are oldest first.
int OVTree::OVFindChangeType(OVFileInfo_s* history) {
    int result = 0;
    for (const OVFileInfo_s* s = history; s != nullptr; s = s->next) {
        if (s->instance > m_compareTo) break;
        if (s->instance > m_compareFrom) result = s->changeType;
    }
    return result;
}

// Keys look only at the lower bound of the pair: what happened after its
// upper end counts as well.
int OVTree::OVFindChangeType(OVRegKey_s* key) {
    if (key == nullptr) return 0;
    if (key->deleted && key->deletedAt > m_compareFrom) return OV_DELETED;
    if (key->createdAt > m_compareFrom) return OV_ADDED;
    for (const OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
        for (const OVRegValueInfo_s* s = v->history; s != nullptr; s = s->next) {
            if (s->instance > m_compareFrom) return OV_CHANGED;
        }
    }
    return 0;
}

bool OVTree::OVSetRptFlags() {
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume != nullptr) OVSetRptFileFlag(volume->children);
    }
    return true;
}

int OVTree::OVSetRptFileFlag(OVFilePtr_s* list) {
    auto mark = [this](OVNode_s* node) { node->reportChangeType = OVFindChangeType(node->history); };
    EachItem(list, 0, mark);
    return 1;
}

bool OVTree::OVSetRegRptFlags(int rootType) {
    OVRegRoot_s* root = RootOfType(m_root, rootType);
    if (root == nullptr) return false;
    OVSetRptFlag(root->children);
    return true;
}

int OVTree::OVSetRptFlag(OVRegPtr_s* list) {
    auto mark = [this](OVRegKey_s* key) {
        key->reportChangeType = OVFindChangeType(key);
        if (key->reportChangeType == OV_CHANGED) key->freqChanged = OVFreqChangedKey(key) ? 1 : 0;
    };
    EachItem(list, 0, mark);
    return 1;
}

int OVTree::OVPropagateRptFlags() {
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume != nullptr) OVPropageteRptFileFlag(volume->children);
    }
    return 1;
}

int OVTree::OVPropageteRptFileFlag(OVFilePtr_s* list) {
    auto propagate = [](OVNode_s* node) { Propagate(node); };
    EachItem(list, 0, propagate);
    return 1;
}

int OVTree::OVPropagateRegRptFlags(int rootType) {
    if (OVRegRoot_s* root = RootOfType(m_root, rootType)) OVPropageteRptRegFlag(root->children);
    return 1;
}

int OVTree::OVPropageteRptRegFlag(OVRegPtr_s* list) {
    auto propagate = [](OVRegKey_s* key) { Propagate(key); };
    EachItem(list, 0, propagate);
    return 1;
}

// Every volume is counted, unavailable or not; its total and the per-slot
// summary keep the snapshot counts.
int OVTree::OVGetFileRptChangeCount() {
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume == nullptr) continue;
        OVCounters_s counters;
        OVGetFileRptChangeCount(volume->children, &counters);
        volume->changed = counters.changed;
        volume->added = counters.added;
        volume->deleted = counters.deleted;
    }
    return 1;
}

void OVTree::OVGetFileRptChangeCount(OVFilePtr_s* list, OVCounters_s* counters) {
    if (counters == nullptr) return;
    CountReport(list, counters, 0, false);
}

int OVTree::OVGetRegRptChangeCount(int rootType) {
    OVRegRoot_s* root = RootOfType(m_root, rootType);
    if (root == nullptr) return 1;
    OVCounters_s counters;
    OVGetRegRptChangeCount(root->children, &counters);
    root->changed = counters.changed;
    root->added = counters.added;
    root->deleted = counters.deleted;
    return 1;
}

void OVTree::OVGetRegRptChangeCount(OVRegPtr_s* list, OVCounters_s* counters) {
    if (counters == nullptr) return;
    CountReport(list, counters, 0, true);
}

// ---- snapshot phase: reset ----

// deleted, freqChanged and reportChangeType live on across snapshots.
int OVTree::OVInitFlags() {
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume == nullptr) continue;
        volume->changeBits = ShiftedBits(volume->changeBits);
        OVInitFileFlag(volume->children);
    }
    return 1;
}

int OVTree::OVInitFileFlag(OVFilePtr_s* list) {
    auto reset = [](OVNode_s* node) {
        node->changeBits = ShiftedBits(node->changeBits);
        node->changedBelow = 0;
        node->seen = 0;
        node->filtered = 0;
        node->added = 0;
        node->deletedBelow = 0;
        node->addedBelow = 0;
    };
    EachItem(list, 0, reset);
    return 1;
}

int OVTree::OVInitRegFlags(int rootType) {
    OVRegRoot_s* root = RootOfType(m_root, rootType);
    if (root == nullptr) return 1;
    root->changeBits = ShiftedBits(root->changeBits);
    OVInitRegFlag(root->children);
    return 1;
}

int OVTree::OVInitRegFlag(OVRegPtr_s* list) {
    auto reset = [this](OVRegKey_s* key) {
        key->changeBits = ShiftedBits(key->changeBits);
        key->changedBelow = 0;
        key->seen = 0;
        key->filtered = 0;
        key->added = 0;
        key->deletedBelow = 0;
        key->addedBelow = 0;
        OVInitRegValueFlag(key->values);
    };
    EachItem(list, 0, reset);
    return 1;
}

void OVTree::OVInitRegValueFlag(OVValuePtr_s* values) {
    for (OVValuePtr_s* v = values; v != nullptr; v = v->next) {
        if (OVRegValueInfo_s* newest = OVGetLastInfo(v)) newest->seen = 0;
    }
}

int OVTree::OVInitRegDeleteFlags(int rootType) {
    if (OVRegRoot_s* root = RootOfType(m_root, rootType)) OVInitRegDeleteFlag(root->children);
    return 1;
}

int OVTree::OVInitRegDeleteFlag(OVRegPtr_s* list) {
    auto clear = [](OVRegKey_s* key) { key->deleted = 0; };
    EachItem(list, 0, clear);
    return 1;
}

// ---- snapshot phase: deletion marking ----

// A volume the scan could not read is skipped whole: its files are not gone.
int OVTree::OVSetDeleteFlag() {
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume == nullptr || volume->unavailable) continue;
        OVDeleteFileFlag(volume->children);
    }
    return 1;
}

// Deletion marking owns the deleted mark: it sets it on an item the scan did
// not find and clears it on one the scan found again. The scan's merge finds a
// reappeared file by its name and records its new state, so clearing the mark
// here lets a file that disappears once more get a second deletion state.
int OVTree::OVDeleteFileFlag(OVFilePtr_s* list) {
    auto mark = [this](OVNode_s* node) {
        if (node->seen) {
            node->deleted = 0;
            return;
        }
        if (node->deleted) return;
        node->deleted = 1;
        OVLinkFileInfo(node, OVCreateFileInfo(node, OV_DELETED));
    };
    EachItem(list, 0, mark);
    return 1;
}

int OVTree::OVUpdateVisitFlag(OVRegPtr_s* list) {
    auto visit = [](OVRegKey_s* key) { key->seen = 1; };
    EachItem(list, 0, visit);
    return 1;
}

int OVTree::OVSetDeleteRFlag(int rootType) {
    if (OVRegRoot_s* root = RootOfType(m_root, rootType)) OVDeleteRegFlag(root->children);
    return 1;
}

// A key that is gone keeps its values as they were; a key that is there gets
// deletion states for the values that are gone, which counts as a change of
// the key in the newest snapshot. As for files, a key found again is no longer
// deleted, so that it can be marked deleted a second time.
int OVTree::OVDeleteRegFlag(OVRegPtr_s* list) {
    auto mark = [this](OVRegKey_s* key) {
        if (!key->seen) {
            if (!key->deleted) {
                key->deleted = 1;
                key->deletedAt = m_root.currentInstance;
            }
            return;
        }
        key->deleted = 0;
        if (key->values != nullptr && OVDeleteValueFlag(key->values) != 0) key->changeBits |= 1;
    };
    EachItem(list, 0, mark);
    return 1;
}

int OVTree::OVDeleteValueFlag(OVValuePtr_s* values) {
    int appended = 0;
    for (OVValuePtr_s* v = values; v != nullptr; v = v->next) {
        OVRegValueInfo_s* newest = OVGetLastInfo(v);
        if (newest == nullptr || newest->seen || newest->changeType == OV_DELETED) continue;
        auto* gone = new OVRegValueInfo_s;
        gone->instance = m_root.currentInstance;
        gone->changeType = OV_DELETED;
        const int length = newest->nameLength > 0 ? newest->nameLength : 0;
        gone->nameLength = length;
        gone->name = new char[static_cast<std::size_t>(length) + 1]();
        if (newest->name != nullptr) std::memcpy(gone->name, newest->name, static_cast<std::size_t>(length));
        gone->valueType = static_cast<int>(REG_NONE);
        gone->dataLength = 1;
        gone->data = new std::uint8_t[1]();
        newest->next = gone;
        appended = 1;
    }
    return appended;
}

// ---- snapshot phase: counts ----

// Unavailable volumes keep the counts of the last snapshot that read them.
int OVTree::OVGetCount() {
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
        OVVolume_s* volume = m_root.volumes[slot];
        if (volume == nullptr || volume->unavailable) continue;
        OVCounters_s counters;
        OVGetFileCount(volume->children, &counters);
        volume->total = counters.total;
        volume->changed = counters.changed;
        volume->added = counters.added;
        volume->deleted = counters.deleted;
        OVRootCount_s& summary = m_root.volumeCounts[slot];
        summary.total = counters.total;
        summary.topTotal = OVGetNextLevelTotal(volume->children);
        summary.changed = counters.changed;
        summary.topChanged = OVGetNextLevelChange(volume->children);
        summary.added = counters.added;
        summary.deleted = counters.deleted;
    }
    return 1;
}

void OVTree::OVGetFileCount(OVFilePtr_s* list, OVCounters_s* counters) {
    if (counters != nullptr) CountSnapshot(list, counters, 0);
}

int OVTree::OVGetRCount(int rootType) {
    OVRegRoot_s* root = RootOfType(m_root, rootType);
    if (root == nullptr) return 1;
    OVCounters_s counters;
    OVGetRegCount(root->children, &counters);
    root->total = counters.total;
    root->changed = counters.changed;
    root->added = counters.added;
    root->deleted = counters.deleted;
    OVRootCount_s& summary = m_root.regRootCounts[rootType - 1];
    summary.total = counters.total;
    summary.topTotal = OVGetNextLevelTotal(root->children);
    summary.changed = counters.changed;
    summary.topChanged = OVGetNextLevelChange(root->children);
    summary.added = counters.added;
    summary.deleted = counters.deleted;
    return 1;
}

void OVTree::OVGetRegCount(OVRegPtr_s* list, OVCounters_s* counters) {
    if (counters != nullptr) CountSnapshot(list, counters, 0);
}

int OVTree::OVGetNextLevelTotal(OVFilePtr_s* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

int OVTree::OVGetNextLevelTotal(OVRegPtr_s* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

int OVTree::OVGetNextLevelChange(OVFilePtr_s* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) {
        if (list->node != nullptr && ShowsChangeBelow(list->node)) ++n;
    }
    return n;
}

int OVTree::OVGetNextLevelChange(OVRegPtr_s* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) {
        if (list->key != nullptr && ShowsChangeBelow(list->key)) ++n;
    }
    return n;
}

// ---- frequently changed items ----

namespace {

// A state in each of the instances current - 4 .. current.
template <class State>
bool InEveryRecentInstance(const State* history, int currentInstance) {
    if (history == nullptr || currentInstance < kFrequentSpan - 1) return false;
    for (int i = currentInstance - (kFrequentSpan - 1); i <= currentInstance; ++i) {
        bool found = false;
        for (const State* s = history; s != nullptr && !found; s = s->next) found = s->instance == i;
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool OVTree::OVFreqChangedFile(OVNode_s* node) {
    return node != nullptr && InEveryRecentInstance(node->history, m_root.currentInstance);
}

// An item that changes at every snapshot keeps only its newest states, so its
// history does not grow without bound.
void OVTree::OVSetFreqChangeFlag(OVNode_s* node) {
    if (node == nullptr) return;
    node->freqChanged = 1;
    int count = 0;
    for (const OVFileInfo_s* s = node->history; s != nullptr; s = s->next) ++count;
    for (; count > kFrequentHistory && node->history != nullptr; --count) {
        OVFileInfo_s* oldest = node->history;
        node->history = oldest->next;
        delete oldest;
    }
}

bool OVTree::OVFreqChangedValue(OVValuePtr_s* value) {
    return value != nullptr && InEveryRecentInstance(value->history, m_root.currentInstance);
}

void OVTree::OVSetFreqChangeFlag(OVValuePtr_s* value) {
    if (value == nullptr || value->history == nullptr) return;
    OVGetLastInfo(value)->freqChanged = 1;
    int count = 0;
    for (const OVRegValueInfo_s* s = value->history; s != nullptr; s = s->next) ++count;
    for (; count > kFrequentHistory && value->history != nullptr; --count) {
        OVRegValueInfo_s* oldest = value->history;
        value->history = oldest->next;
        oldest->next = nullptr;
        OVDeleteValueLinkList(oldest);
    }
}

// A changed key whose changed values are all frequently changed is itself
// frequently changed (also when none of its values changed after the pair's
// lower end).
bool OVTree::OVFreqChangedKey(OVRegKey_s* key) {
    if (key == nullptr || key->values == nullptr) return false;
    int changed = 0;
    int frequent = 0;
    for (OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
        const OVRegValueInfo_s* newest = OVGetLastInfo(v);
        if (newest == nullptr || newest->instance <= m_compareFrom) continue;
        ++changed;
        if (newest->freqChanged) ++frequent;
    }
    return changed == frequent;
}

OVFileInfo_s* OVTree::OVGetLastInfo(OVNode_s* node) {
    return node != nullptr ? OVGetLastInfo(node->history) : nullptr;
}

OVFileInfo_s* OVTree::OVGetSecondLastInfo(OVNode_s* node) {
    return node != nullptr ? OVGetSecondLastInfo(node->history) : nullptr;
}

OVRegValueInfo_s* OVTree::OVGetLastInfo(OVValuePtr_s* value) {
    return value != nullptr ? OVGetLastValueInfoP(value->history) : nullptr;
}

OVRegValueInfo_s* OVTree::OVGetSecondLastInfo(OVValuePtr_s* value) {
    if (value == nullptr || value->history == nullptr || value->history->next == nullptr) return nullptr;
    OVRegValueInfo_s* p = value->history;
    while (p->next->next != nullptr) p = p->next;
    return p;
}

OVRegValueInfo_s* OVTree::OVGetLastValueInfoP(OVRegValueInfo_s* history) {
    if (history == nullptr) return nullptr;
    while (history->next != nullptr) history = history->next;
    return history;
}
