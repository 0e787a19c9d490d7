// Taking a snapshot of this machine: the later snapshot (OVTakeLocalSnap), the
// very first one (OVCreateNewTree) and what construction does with the stored
// snapshot (OVCreateTree).
//
// A snapshot holds the snapshot lock from its start to its end; the lock is
// taken by one test-and-take step and released by a guard on every way out, so
// no early answer leaves it behind. The store is marked complete (integrity
// byte 1) only after every store of the snapshot was written: when the
// file-tree store or any registry store cannot be written the snapshot stops
// there, the byte stays 0 and the answer is kSnapWriteFailed. A store left
// with byte 0 is brought back from its backup by the next engine object.
//
// Only the file tree or a single registry root is in memory at a time; at the
// end nothing of the forest is, apart from the header and change records.
#include <chrono>
#include <string>

#include "engine/ovtree.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

constexpr const char* kLoading = "Loading Snapshots";
constexpr const char* kProgressing = "progressing....  ";
constexpr const char* kSynchronising = "Synchronising snapshots....";

// Root types a snapshot takes: HKEY_USERS, HKEY_LOCAL_MACHINE, HKEY_CURRENT_CONFIG.
constexpr int kSnapshotRoots = 3;

// How often construction asks the snapshot manager for the first snapshot when
// it answers "done" but no store appears (another writer's store may have been
// removed meanwhile); a bound so that construction always ends.
constexpr int kFirstSnapshotRequests = 3;

HKEY RootKeyOfType(int rootType) {
    switch (rootType) {
        case OV_HKEY_USERS: return HKEY_USERS;
        case OV_HKEY_LOCAL_MACHINE: return HKEY_LOCAL_MACHINE;
        case OV_HKEY_CURRENT_CONFIG: return HKEY_CURRENT_CONFIG;
        default: return nullptr;
    }
}

// Holds the snapshot lock taken by OVTryLockSnapshot and releases it when the
// snapshot ends, whichever way it ends.
class SnapshotLock {
public:
    explicit SnapshotLock(OVTree& tree) : tree_(tree), taken_(tree.OVTryLockSnapshot() == 0) {}
    ~SnapshotLock() {
        if (taken_) tree_.OVUNLockSnapshot();
    }
    SnapshotLock(const SnapshotLock&) = delete;
    SnapshotLock& operator=(const SnapshotLock&) = delete;
    bool taken() const { return taken_; }

private:
    OVTree& tree_;
    bool taken_;
};

}  // namespace

void OVTree::reachCheckpoint(const char* point) {
    if (m_ctx.checkpoint) m_ctx.checkpoint(point);
}

void OVTree::OVInitializeFilters() {
    OVReleaseFilters();
    m_fileFilters = OVCreateFilters();
    m_regFilters = OVRegCreateFilters();
}

// ---------------------------------------------------------------- later snapshot

int OVTree::OVTakeLocalSnap() {
    m_errorCode = 0;
    // Held by someone else (an expired lock, or one whose process is gone, is
    // cleared and taken in the same step). A lock that cannot even be read or
    // written counts as held: nothing is changed either way.
    SnapshotLock lock(*this);
    if (!lock.taken()) {
        OVSetStatus("another snapshot is in progress");
        return kSnapLocked;
    }

    OVGetWorkingDir();
    OVInitializeFilters();
    // A new snapshot ends the possibility of undoing the last registry restore.
    const std::string undoFile = m_ctx.workDir + "\\OVUndoRestore" + std::to_string(m_root.rootId) + ".ov";
    if (!m_ctx.workDir.empty()) platform::DeleteFileA(undoFile.c_str());

    m_snapTime = CTime::GetCurrentTime();
    OVReleaseFileTree();
    for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);

    if (OVOpenFile(CString(std::to_string(m_root.rootId))) == 0) {
        OVSetStatus("no snapshot store to update");
        return kSnapNoStore;
    }
    OVSetStatus(kLoading);
    if (OVReadTree() == 0) {
        // A store that does not read is no store to update; the next engine
        // object's integrity check deals with it.
        return kSnapNoStore;
    }
    OVChangeRecordInsert();

    if (m_root.currentInstance > 0) {
        if (snapshotFileSide() == 0) return kSnapWriteFailed;
        for (int rootType = 1; rootType <= kSnapshotRoots; ++rootType) {
            if (snapshotRegistryRoot(rootType) == 0) return kSnapWriteFailed;
        }
    }

    if (OVUpdateIntegrity() == 0) {
        OVReleaseFileTree();
        OVSetStatus("the snapshot store could not be marked complete");
        return kSnapWriteFailed;
    }
    reachCheckpoint("complete");
    m_ctx.changeReportSwitch = false;
    m_compareTo = m_root.currentInstance;
    m_compareFrom = m_root.currentInstance - 1;

    OVSetStatus(kSynchronising);
    OVCreateChangeTree();
    OVSetStatus(kSynchronising);
    // A change tree that cannot be written leaves the snapshot valid: the next
    // change view builds the tree from the stores.
    OVWriteChangeTree();

    OVReleaseFileTree();
    for (int rootType = 1; rootType <= kSnapshotRoots; ++rootType) OVReleaseRegTree(rootType);
    return kSnapDone;
}

int OVTree::snapshotFileSide() {
    for (OVNode_s*& atDepth : m_fileAtDepth) atDepth = nullptr;
    OVInitFlags();
    OVUpdateAllVolumes();
    reachCheckpoint("file scan done");

    OVSetStatus(kProgressing);
    OVSetDeleteFlag();
    OVSetFilterFlag();
    OVSetStatus(kProgressing);
    OVPurgeFileTree();
    OVGetCount();
    OVSetStatus(kProgressing);
    const int written = OVWriteFileTree();
    OVSetStatus(kProgressing);
    OVReleaseFileTree();
    if (written == 0) {
        OVSetStatus("the file-tree store could not be written");
        return 0;
    }
    reachCheckpoint("file store written");
    return 1;
}

int OVTree::snapshotRegistryRoot(int rootType) {
    if (OVReadRegTree(rootType, false) == 0) return 1;
    OVRegRoot_s* root = m_root.regRoots[rootType - 1];
    if (root == nullptr) return 1;

    for (OVRegKey_s*& atDepth : m_keyAtDepth) atDepth = nullptr;
    OVInitRegFlags(rootType);
    OVUpdateSnapShot(RootKeyOfType(rootType), nullptr, CString(), rootType);
    OVSetStatus(kProgressing);
    OVSetDeleteRFlag(rootType);
    OVRegSetFilterFlag(rootType);
    OVSetStatus(kProgressing);
    OVPurgeRegInfo(rootType);
    OVGetRCount(rootType);

    const OVRootCount_s& counts = m_root.regRootCounts[rootType - 1];
    if (counts.changed > 0 || counts.topChanged > 0 || counts.added > 0) root->changeBits |= 1;
    if (counts.deleted > 0) root->deletionsFlag |= 1;

    OVSetStatus(kProgressing);
    const int written = OVWriteRegTree(rootType, false);
    OVReleaseRegTree(rootType);
    if (written == 0) {
        OVSetStatus("a registry store could not be written");
        return 0;
    }
    const std::string point = "registry root " + std::to_string(rootType) + " written";
    reachCheckpoint(point.c_str());
    return 1;
}

// ---------------------------------------------------------------- first snapshot

void OVTree::OVCreateNewTree() {
    SnapshotLock lock(*this);
    if (!lock.taken()) {
        m_errorCode = kFirstSnapLocked;
        OVSetStatus("another snapshot is in progress");
        return;
    }
    OVInitializeFilters();

    // The rootId is the one construction gave this machine, which is also what
    // its description file holds.
    OVReleaseMemory();
    m_root.computerName = m_ctx.targetComputerName;
    m_root.currentInstance = 0;
    for (int i = 1; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;
    for (OVNode_s*& atDepth : m_fileAtDepth) atDepth = nullptr;
    m_snapTime = CTime::GetCurrentTime();

    OVCreateDriveTree();
    reachCheckpoint("file scan done");
    OVChangeRecordInsert();
    OVInitFlags();
    OVGetCount();
    const int filesWritten = OVWriteFileTree();
    OVReleaseFileTree();
    if (filesWritten == 0) {
        m_errorCode = kFirstSnapWriteFailed;
        OVSetStatus("the file-tree store could not be written");
        return;
    }
    reachCheckpoint("file store written");

    for (int rootType = 1; rootType <= kSnapshotRoots; ++rootType) {
        for (OVRegKey_s*& atDepth : m_keyAtDepth) atDepth = nullptr;
        OVCreateRegistry(rootType);
        OVInitRegFlags(rootType);
        OVInitRegDeleteFlags(rootType);
        OVGetRCount(rootType);
        const int written = OVWriteRegTree(rootType, false);
        OVReleaseRegTree(rootType);
        if (written == 0) {
            m_errorCode = kFirstSnapWriteFailed;
            OVSetStatus("a registry store could not be written");
            return;
        }
        const std::string point = "registry root " + std::to_string(rootType) + " written";
        reachCheckpoint(point.c_str());
    }

    if (OVUpdateIntegrity() == 0) {
        m_errorCode = kFirstSnapWriteFailed;
        OVSetStatus("the snapshot store could not be marked complete");
        return;
    }
    reachCheckpoint("complete");
    m_compareTo = m_root.currentInstance;
    m_compareFrom = m_root.currentInstance - 1;
}

// ---------------------------------------------------------------- construction

int OVTree::requestFirstSnapshotFromManager() {
    // The request over the network to the snapshot manager is not part of this
    // engine yet: no manager can be reached.
    OVSetStatus("no connection to the snapshot manager");
    return kNoSnapManager;
}

void OVTree::OVCreateTree() {
    const std::string rootIdText = std::to_string(m_root.rootId);
    for (int request = 0; request < kFirstSnapshotRequests; ++request) {
        // Brings a damaged store back from its backup (or gives an intact one
        // its first backup); a store that cannot be recovered is removed, and
        // is then created afresh below like a missing one.
        OVCheckIntegrityR();
        if (OVOpenFile(CString(rootIdText)) != 0) {
            if (OVReadTreeHeader() != 0) {
                m_compareTo = m_root.currentInstance;
                m_compareFrom = m_root.currentInstance - 1;
            }
            return;
        }
        if (m_ctx.creatorMode) {
            const auto started = std::chrono::steady_clock::now();
            OVCreateNewTree();
            if (m_errorCode == kFirstSnapWriteFailed || m_errorCode == kFirstSnapLocked) return;
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
            settings::SetDword("Progress Time", static_cast<DWORD>(seconds.count()));
            return;
        }
        const int answer = requestFirstSnapshotFromManager();
        if (answer != 0) {
            m_errorCode = answer;
            return;
        }
        if (OVInstallFlagOn()) return;
    }
}
