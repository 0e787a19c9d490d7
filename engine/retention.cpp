// Retention: once more snapshots exist than the limit keeps, the oldest
// instances are dropped together with the history states only they needed.
//
// With T = currentInstance - m_snapshotsToKeep (the oldest instance kept is
// T + 1, and a state first seen at T is still what T + 1 looked like):
//   - change records beyond the limit go, oldest first;
//   - a file or folder deleted before T goes with its subtree; any other file
//     history loses its states older than T, but never its newest one;
//   - a key deleted before T goes with its subtree and values; a value whose
//     newest state is a deletion before T goes; any other value history loses
//     states older than T while more than two remain (a value keeps two states
//     so that the last change can still be shown as old and new data).
#include "engine/ovtree.h"

namespace {

bool DescendFrom(int level) { return level + 1 < OV_MAX_DEPTH; }

// The oldest instance whose states may be dropped lies below this.
int Threshold(const OVRootInfo_s& root, int limit) { return root.currentInstance - limit; }

// A limit below 1 would drop every change record and restart the instance
// numbers while states keep higher ones; the newest snapshot is always kept.
int EffectiveLimit(int limit) { return limit < 1 ? 1 : limit; }

// Frees, from the oldest, every state older than T that has a newer one.
void TrimFileHistory(OVNode_s* node, int threshold) {
    OVFileInfo_s** link = &node->history;
    while (*link != nullptr) {
        OVFileInfo_s* state = *link;
        if (state->instance < threshold && state->next != nullptr) {
            *link = state->next;
            delete state;
        } else {
            link = &state->next;
        }
    }
}

}  // namespace

void OVTree::OVPurgeFileTree() {
    if (m_root.currentInstance <= EffectiveLimit(m_snapshotsToKeep)) return;
    OVPurgeChangeList();
    OVPurgeFileInfo();
}

void OVTree::OVPurgeChangeList() {
    const int limit = EffectiveLimit(m_snapshotsToKeep);
    int count = 0;
    for (const ovChangeRecord_s* r = m_root.changeRecords; r != nullptr; r = r->next) ++count;
    for (; count > limit && m_root.changeRecords != nullptr; --count) {
        ovChangeRecord_s* oldest = m_root.changeRecords;
        m_root.changeRecords = oldest->next;
        delete oldest;
    }
}

void OVTree::OVPurgeFileInfo() {
    if (m_root.currentInstance <= EffectiveLimit(m_snapshotsToKeep)) return;
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume != nullptr) OVPurgeFileRInfo(volume->children, nullptr, volume);
    }
    // Nodes may have gone; the per-depth table must not keep their addresses.
    for (int d = 2; d < OV_MAX_DEPTH; ++d) m_fileAtDepth[d] = nullptr;
}

// The list belongs to parentNode, or to the volume at the top. Depth is kept
// by the depth-bounded walk below; the public form starts it at the top.
void OVTree::OVPurgeFileRInfo(OVFilePtr_s* list, OVNode_s* parentNode, OVVolume_s* volume) {
    OVFilePtr_s** head = parentNode != nullptr ? &parentNode->children
                         : volume != nullptr   ? &volume->children
                                               : nullptr;
    if (head == nullptr || *head != list) return;
    const int threshold = Threshold(m_root, EffectiveLimit(m_snapshotsToKeep));

    // Depth first in list order; the recursion follows the tree's levels.
    auto walk = [&](auto& self, OVFilePtr_s** link, int level) -> void {
        while (*link != nullptr) {
            OVFilePtr_s* cell = *link;
            OVNode_s* node = cell->node;
            if (node == nullptr) {
                link = &cell->next;
                continue;
            }
            const OVFileInfo_s* newest = OVGetLastInfo(node->history);
            if (node->deleted && newest != nullptr && newest->instance < threshold) {
                *link = cell->next;
                delete cell;
                releaseNode(node);
                continue;
            }
            if (node->history != nullptr && node->history->next != nullptr) TrimFileHistory(node, threshold);
            if (node->children != nullptr && DescendFrom(level)) self(self, &node->children, level + 1);
            link = &cell->next;
        }
    };
    walk(walk, head, 0);
}

void OVTree::OVPurgeRegInfo(int rootType) {
    if (rootType < 1 || rootType > OV_REGROOT_SLOTS) return;
    OVRegRoot_s* root = m_root.regRoots[rootType - 1];
    if (root == nullptr || m_root.currentInstance <= EffectiveLimit(m_snapshotsToKeep)) return;
    OVPurgeRegRInfo(root->children, nullptr, root);
    for (OVRegKey_s*& key : m_keyAtDepth) key = nullptr;
}

void OVTree::OVPurgeRegRInfo(OVRegPtr_s* list, OVRegKey_s* parentKey, OVRegRoot_s* root) {
    OVRegPtr_s** head = parentKey != nullptr ? &parentKey->children : root != nullptr ? &root->children : nullptr;
    if (head == nullptr || *head != list) return;
    const int threshold = Threshold(m_root, EffectiveLimit(m_snapshotsToKeep));

    auto walk = [&](auto& self, OVRegPtr_s** link, int level) -> void {
        while (*link != nullptr) {
            OVRegPtr_s* cell = *link;
            OVRegKey_s* key = cell->key;
            if (key == nullptr) {
                link = &cell->next;
                continue;
            }
            if (key->deleted && key->deletedAt < threshold) {
                *link = cell->next;
                delete cell;
                OVDeleteRegKey(key);
                continue;
            }
            if (!key->deleted) {
                for (OVValuePtr_s** v = &key->values; *v != nullptr;) {
                    OVValuePtr_s* value = *v;
                    const OVRegValueInfo_s* newest = OVGetLastValueInfoP(value->history);
                    if (newest != nullptr && newest->changeType == OV_DELETED && newest->instance < threshold) {
                        *v = value->next;
                        OVDeleteValueLinkList(value->history);
                        delete value;
                        continue;
                    }
                    OVPurgeRegValueInfo(value);
                    v = &value->next;
                }
            }
            if (key->children != nullptr && DescendFrom(level)) self(self, &key->children, level + 1);
            link = &cell->next;
        }
    };
    walk(walk, head, 0);
}

void OVTree::OVPurgeRegValueInfo(OVValuePtr_s* value) {
    if (value == nullptr) return;
    const int threshold = Threshold(m_root, EffectiveLimit(m_snapshotsToKeep));
    int count = 0;
    for (const OVRegValueInfo_s* s = value->history; s != nullptr; s = s->next) ++count;
    while (count > 2 && value->history != nullptr && value->history->instance < threshold &&
           value->history->next != nullptr) {
        OVRegValueInfo_s* oldest = value->history;
        value->history = oldest->next;
        oldest->next = nullptr;
        OVDeleteValueLinkList(oldest);
        --count;
    }
}
