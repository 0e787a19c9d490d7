// Freeing the file side of the forest and the change records.
//
// Releasing never recurses: a subtree is freed through a work list made of its
// own list cells, so neither a deep tree nor a wide one can exhaust the stack
// and nothing is allocated while freeing.
#include "engine/ovtree.h"

namespace {

void ReleaseHistory(OVFileInfo_s* history) {
    while (history != nullptr) {
        OVFileInfo_s* next = history->next;
        delete history;
        history = next;
    }
}

// Frees every cell of `pending` with the node it holds and everything below.
// A node's children list is spliced in front of the cells still pending, so
// the cells themselves serve as the work stack.
void ReleaseCells(OVFilePtr_s* pending) {
    while (pending != nullptr) {
        OVFilePtr_s* cell = pending;
        pending = cell->next;
        OVNode_s* node = cell->node;
        delete cell;
        if (node == nullptr) continue;
        if (OVFilePtr_s* children = node->children) {
            OVFilePtr_s* last = children;
            while (last->next != nullptr) last = last->next;
            last->next = pending;
            pending = children;
        }
        ReleaseHistory(node->history);
        delete node;
    }
}

}  // namespace

void OVTree::releaseNode(OVNode_s* node) {
    if (node == nullptr) return;
    OVFilePtr_s* children = node->children;
    ReleaseHistory(node->history);
    delete node;
    ReleaseCells(children);
}

void OVTree::OVReleaseTree(OVFilePtr_s* list) { ReleaseCells(list); }

void OVTree::OVReleaseTree(OVMeAndParent* found) {
    if (found == nullptr || found->me == nullptr) return;
    OVNode_s* me = found->me;
    OVFilePtr_s** link = nullptr;
    if (found->parentNode != nullptr) {
        link = &found->parentNode->children;
    } else if (found->parentVolume != nullptr) {
        link = &found->parentVolume->children;
    }
    // Unlink the node's cell so that its parent's list stays whole.
    for (; link != nullptr && *link != nullptr; link = &(*link)->next) {
        if ((*link)->node == me) {
            OVFilePtr_s* cell = *link;
            *link = cell->next;
            delete cell;
            break;
        }
    }
    for (OVNode_s*& atDepth : m_fileAtDepth) {
        if (atDepth == me) atDepth = nullptr;
    }
    found->me = nullptr;
    releaseNode(me);
}

void OVTree::OVReleaseVolume(int slot) {
    if (slot < 0 || slot >= OV_VOLUME_SLOTS) return;
    OVVolume_s* volume = m_root.volumes[slot];
    if (volume == nullptr) return;
    m_root.volumes[slot] = nullptr;
    if (m_curVolume == volume) m_curVolume = nullptr;
    ReleaseCells(volume->children);
    delete volume;
    // Whatever the per-depth table held may have been below this volume.
    for (OVNode_s*& atDepth : m_fileAtDepth) atDepth = nullptr;
    m_fileTreeLoaded = false;
}

void OVTree::OVReleaseFileTree() {
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) OVReleaseVolume(slot);
    m_curVolume = nullptr;
    m_fileTreeLoaded = false;
}

void OVTree::OVReleaseChangeRecords() {
    ovChangeRecord_s* record = m_root.changeRecords;
    m_root.changeRecords = nullptr;
    while (record != nullptr) {
        ovChangeRecord_s* next = record->next;
        delete record;
        record = next;
    }
}

void OVTree::OVReleaseMemory() {
    OVReleaseChangeRecords();
    OVReleaseFileTree();
    for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegRoot(rootType);
}
