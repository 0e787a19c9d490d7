// The change tree: the snapshot forest marked for the compare pair and pruned of
// everything that neither changed itself nor has a change below it, and the
// change-tree file ("OVC" + rootId + ".ov") that keeps the newest pair's change
// tree so that the most common change view only reads it back.
//
// The file is built from the records of the stores and written by their
// writers: the file-tree store header (byte 0 is 1 here) and change times, the
// volumes as the file-tree store writes them, then the registry roots 1 to 3
// that exist, back to back, as the registry store writes them when continuing
// an open file. Nodes and keys carry the pair's reportChangeType and
// freqChanged; the "below" marks and report counts are recomputed after reading.
//
// A change-tree file is only used when it describes the store's newest
// snapshot: its rootId and change records (count, instances and times) must
// equal those of the store header in memory. A file left from an older
// snapshot (whose successor could not write its own), a short file or one of
// another machine is passed over, and the change tree is built from the stores.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ovtree.h"
#include "engine/registry_scan.h"
#include "engine/store_io.h"

namespace {

constexpr std::uint8_t kChangeTreeMark = 1;
constexpr int kStoredRegRoots = 3;
// Bytes of a registry root record, and where its root type lies in it.
constexpr std::size_t kRootRecordSize = 24;
constexpr std::size_t kRootRecordTypeAt = 4;

std::string ChangeTreeName(const std::string& rootIdText) { return "OVC" + rootIdText + ".ov"; }
constexpr const char* kChangeTreeReport = "OVC.txt";

bool DescendFrom(int level) { return level + 1 < OV_MAX_DEPTH; }

template <class Item>
bool ShowsChangeBelow(const Item* item) {
    return (item->changedBelow & 1) != 0 || item->addedBelow != 0 || item->deletedBelow != 0;
}

void FreeChangeRecords(ovChangeRecord_s* record) {
    while (record != nullptr) {
        ovChangeRecord_s* next = record->next;
        delete record;
        record = next;
    }
}

// Whether two change-record lists name the same snapshots at the same times.
bool SameChangeRecords(const ovChangeRecord_s* a, const ovChangeRecord_s* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->instance != b->instance || a->time.GetTime() != b->time.GetTime()) return false;
    }
    return a == nullptr && b == nullptr;
}

// The root type of the root record that comes next in the open file, without
// consuming it; 0 when no whole record is left. The registry reader refuses a
// record of another type, and the file says which roots it holds only by the
// records themselves.
int PeekRootType(EngineContext& ctx) {
    std::FILE* f = ctx.storeReader.get();
    if (f == nullptr || storeio::Left(ctx) < kRootRecordSize) return 0;
    const long at = std::ftell(f);
    std::uint8_t bytes[kRootRecordSize];
    const bool read = at >= 0 && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    if (at < 0 || std::fseek(f, at, SEEK_SET) != 0 || !read) return 0;
    return codec::ByteReader(bytes, sizeof bytes).i32At(kRootRecordTypeAt);
}

// Pruning of one child list: a child marked as changed, added or deleted (or
// with such an item below) stays and its own list is pruned by `descend`; any
// other goes, with its subtree, by `release` of its detached cell.
template <class Cell, class Descend, class Release>
void PruneList(Cell** head, Descend&& descend, Release&& release) {
    Cell** link = head;
    while (*link != nullptr) {
        Cell* cell = *link;
        auto* item = CellItem(cell);
        if (item != nullptr && ShowsChangeBelow(item)) {
            descend(item);
            link = &cell->next;
            continue;
        }
        *link = cell->next;
        cell->next = nullptr;
        release(cell);
    }
}

}  // namespace

// ---------------------------------------------------------------- change view

void OVTree::OVInitializeChangeView() {
    OVReleaseFileTree();
    for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);

    bool read = false;
    if (m_compareTo == m_root.currentInstance && m_compareFrom == m_compareTo - 1) {
        read = OVReadChangeTree() != 0;
        if (read) {
            OVPropagateRptFlags();
            OVGetFileRptChangeCount();
            for (int rootType = 1; rootType <= kStoredRegRoots; ++rootType) {
                OVPropagateRegRptFlags(rootType);
                OVGetRegRptChangeCount(rootType);
            }
        }
    }
    if (!read) OVCreateChangeTree();

    // The byte doubles as a restore's "restored" mark; propagation and counts
    // above have used it as "frequently changed" already.
    OVInitRestoreFlag();
    writeMachineReportForChangeView();
}

void OVTree::writeMachineReportForChangeView() {
    // Each preparation of the view writes the machine report of its pair under
    // a new time-stamped name; one that cannot be written leaves the view as it is.
    if (OVGenerateChangeReport() == 0) OVLogError("the machine change report could not be written\n");
}

void OVTree::OVCreateChangeTree() {
    if (OVOpenFile(CString(std::to_string(m_root.rootId))) != 0 && OVReadTree() != 0) {
        OVSetRptFlags();
        OVPropagateRptFlags();
        OVGetFileRptChangeCount();
        for (OVVolume_s* volume : m_root.volumes) {
            if (volume != nullptr) OVCleanUpUnChanged(volume, volume->children);
        }
    }
    for (int rootType = 1; rootType <= kStoredRegRoots; ++rootType) {
        if (OVReadRegTree(rootType, false) == 0) continue;
        OVSetRegRptFlags(rootType);
        OVPropagateRegRptFlags(rootType);
        OVGetRegRptChangeCount(rootType);
        if (OVRegRoot_s* root = m_root.regRoots[rootType - 1]) OVCleanUpUnChanged(root, root->children);
    }
}

// ---------------------------------------------------------------- pruning

void OVTree::OVCleanUpUnChanged(OVVolume_s* volume, OVFilePtr_s* list) {
    if (volume == nullptr || list != volume->children) return;
    PruneList(
        &volume->children, [this](OVNode_s* node) { OVCleanUpUnChanged(node, node->children); },
        [this](OVFilePtr_s* cell) { OVReleaseTree(cell); });
    // The per-depth table may have pointed into what was freed.
    for (OVNode_s*& atDepth : m_fileAtDepth) atDepth = nullptr;
}

void OVTree::OVCleanUpUnChanged(OVNode_s* node, OVFilePtr_s* list) {
    if (node == nullptr || list != node->children) return;
    // Recursion follows the tree, whose depth the readers and scans keep below
    // OV_MAX_DEPTH.
    PruneList(
        &node->children, [this](OVNode_s* child) { OVCleanUpUnChanged(child, child->children); },
        [this](OVFilePtr_s* cell) { OVReleaseTree(cell); });
}

void OVTree::OVCleanUpUnChanged(OVRegRoot_s* root, OVRegPtr_s* list) {
    if (root == nullptr || list != root->children) return;
    PruneList(
        &root->children, [this](OVRegKey_s* key) { OVCleanUpUnChanged(key, key->children); },
        [](OVRegPtr_s* cell) { ReleaseRegKeyCells(cell); });
    for (OVRegKey_s*& atDepth : m_keyAtDepth) atDepth = nullptr;
}

void OVTree::OVCleanUpUnChanged(OVRegKey_s* key, OVRegPtr_s* list) {
    if (key == nullptr || list != key->children) return;
    PruneList(
        &key->children, [this](OVRegKey_s* child) { OVCleanUpUnChanged(child, child->children); },
        [](OVRegPtr_s* cell) { ReleaseRegKeyCells(cell); });
}

// ---------------------------------------------------------------- the file

int OVTree::OVWriteChangeTree() {
    OVInitRunningPtr();
    const CTime now = CTime::GetCurrentTime();
    // Written beside and renamed into place, like the stores: a crash leaves the
    // previous file, which the reader then finds stale and passes over.
    if (storeio::BeginWrite(m_ctx, storeio::InWorkDir(m_ctx, ChangeTreeName(std::to_string(m_root.rootId))),
                            storeio::InWorkDir(m_ctx, kChangeTreeReport)) != storeio::BeginResult::Started) {
        return 0;
    }
    bool ok = storeio::WriteReportHeading(m_ctx.reportFile.get(), now);
    ok = OVWriteStoreHead(kChangeTreeMark) != 0 && ok;
    for (OVVolume_s* volume : m_root.volumes) {
        if (ok && volume != nullptr) ok = OVWriteVolumeRec(volume) != 0;
    }
    for (int rootType = 1; ok && rootType <= kStoredRegRoots; ++rootType) {
        ok = OVWriteRegTree(rootType, true) != 0;
    }
    return storeio::EndWrite(m_ctx, ok, true) ? 1 : 0;
}

int OVTree::OVCOpenFile(CString rootIdText) {
    // Others are kept from writing it by the rename that replaces it whole.
    return storeio::OpenForRead(m_ctx, storeio::InWorkDir(m_ctx, ChangeTreeName(rootIdText))) ? 1 : 0;
}

int OVTree::OVReadChangeTree() {
    if (OVCOpenFile(CString(std::to_string(m_root.rootId))) == 0) return 0;

    OVRootInfo_s head;
    int volumeCount = 0;
    std::uint8_t mark = 0;
    bool ok = OVReadStoreHead(&head, &volumeCount, &mark) != 0;
    if (!ok) OVLogError("the change-tree file is damaged; the change tree is built from the stores\n");
    if (ok && (mark != kChangeTreeMark || head.rootId != m_root.rootId ||
               !SameChangeRecords(head.changeRecords, m_root.changeRecords))) {
        OVLogError("the change-tree file does not describe the newest snapshot; the change tree is built from the stores\n");
        ok = false;
    }
    FreeChangeRecords(head.changeRecords);
    head.changeRecords = nullptr;
    if (!ok) {
        storeio::CloseRead(m_ctx);
        return 0;
    }

    OVReleaseFileTree();
    for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);
    for (int i = 0; ok && i < volumeCount; ++i) ok = OVReadVolumeTree() != 0;
    for (int rootType = 1; ok && rootType <= kStoredRegRoots; ++rootType) {
        if (PeekRootType(m_ctx) == rootType) ok = OVReadRegTree(rootType, true) != 0;
    }
    // Bytes beyond the last root mean the file is not what its header says.
    ok = ok && !m_ctx.storeReadFailed && storeio::Left(m_ctx) == 0;
    storeio::CloseRead(m_ctx);
    if (!ok) {
        OVLogError("the change-tree file is damaged; the change tree is built from the stores\n");
        OVReleaseFileTree();
        for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);
        return 0;
    }
    m_root.computerName = head.computerName;
    for (int i = 0; i < OV_VOLUME_SLOTS; ++i) m_root.volumeCounts[i] = head.volumeCounts[i];
    for (int i = 0; i < kStoredRegRoots; ++i) m_root.regRootCounts[i] = head.regRootCounts[i];
    OVSetFilterFlag();
    m_fileTreeLoaded = true;
    return 1;
}

OVVolume_s* OVTree::OVCVGetVolumePtr() {
    if (m_oid[1] <= 0) return nullptr;
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume != nullptr && volume->ordinal == m_oid[1]) return volume;
    }
    return nullptr;
}

OVRegRoot_s* OVTree::OVCVGetRegRootPtr() {
    const int rootType = OVOidGetRegType();
    if (rootType >= 1 && rootType <= OV_REGROOT_SLOTS) return m_root.regRoots[rootType - 1];
    // Before the root level has listed the roots (and noted their identifiers),
    // the root in memory with that ordinal is the one meant.
    if (m_oid[1] <= 0) return nullptr;
    for (OVRegRoot_s* root : m_root.regRoots) {
        if (root != nullptr && root->ordinal == m_oid[1]) return root;
    }
    return nullptr;
}

// ---------------------------------------------------------------- restored mark

int OVTree::OVInitRestoreFlag() {
    for (OVRegRoot_s* root : m_root.regRoots) {
        if (root != nullptr) OVInitRestoreFlag(root->children);
    }
    return 1;
}

int OVTree::OVInitRestoreFlag(OVRegPtr_s* list) {
    // Depth first without recursion: at[level] is the next cell of each level
    // on the way down.
    OVRegPtr_s* at[OV_MAX_DEPTH] = {};
    int level = 0;
    at[0] = list;
    while (level >= 0) {
        OVRegPtr_s* cell = at[level];
        if (cell == nullptr) {
            --level;
            continue;
        }
        at[level] = cell->next;
        OVRegKey_s* key = cell->key;
        if (key == nullptr) continue;
        key->freqChanged = 0;
        if (key->children != nullptr && DescendFrom(level)) at[++level] = key->children;
    }
    return 1;
}
