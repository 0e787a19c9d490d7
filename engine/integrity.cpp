// The integrity flag of the file-tree store and the checks that bring a damaged
// store back from its backup or give an intact one its first backup.
//
// The flag is byte 0 of "OVF<rootId>.ov": the store writer writes 0 there, and
// the snapshot sets it to 1 once everything it wrote is complete. It is changed
// in place (no truncation, one byte, synced), never by rewriting the store.
#include <cstdio>
#include <string>

#include "engine/ovtree.h"
#include "engine/store_files.h"
#include "platform/file_patch.h"
#include "platform/files.h"

namespace {

constexpr const char* kBackupFailed = "Can not take backup of OVfile";
constexpr const char* kRecoverFailedBR = "Can not take recover  OV files";
constexpr const char* kRecoverFailedR = "Can not recover  OV files";

std::string TreeStorePath(const EngineContext& ctx, int rootId) {
    return ctx.workDir + "\\" + storefiles::FileTreeStore(rootId);
}

int SetIntegrityFlag(OVTree& tree, std::uint8_t flag) {
    const EngineContext& ctx = tree.context();
    if (ctx.workDir.empty()) return 0;
    const std::string path = TreeStorePath(ctx, tree.m_root.rootId);
    LONG error = ERROR_SUCCESS;
    if (!platform::PatchFileBytes(path.c_str(), 0, &flag, 1, &error)) {
        tree.OVLogError(("cannot set the integrity flag of " + path + " to " + std::to_string(flag) + ": " +
                         platform::ErrorMessageText(static_cast<DWORD>(error)) + "\n")
                            .c_str());
        return 0;
    }
    return 1;
}

}  // namespace

namespace storefiles {

TreeStoreState ReadTreeStoreState(const std::string& path) {
    const std::string host = platform::HostPath(path);
    FileHandle f{host.empty() ? nullptr : std::fopen(host.c_str(), "rb")};
    if (!f) return TreeStoreState::kMissing;
    std::uint8_t header[kTreeHeaderSize];
    if (std::fread(header, 1, sizeof header, f.get()) != sizeof header) return TreeStoreState::kDamaged;
    return header[0] == kIntact ? TreeStoreState::kIntact : TreeStoreState::kDamaged;
}

}  // namespace storefiles

int OVTree::OVUpdateIntegrity() { return SetIntegrityFlag(*this, storefiles::kIntact); }

int OVTree::OVUpdateNotIntegrity() { return SetIntegrityFlag(*this, storefiles::kNotIntact); }

int OVTree::OVCheckIntegrityR() {
    using storefiles::TreeStoreState;
    if (m_ctx.workDir.empty()) return 0;
    const TreeStoreState state = storefiles::ReadTreeStoreState(TreeStorePath(m_ctx, m_root.rootId));
    if (state == TreeStoreState::kMissing) return 0;
    if (state == TreeStoreState::kDamaged) {
        // While the first baseline is still owed the store is about to be
        // written afresh: nothing is brought back.
        if (OVInstallFlagOn()) return 1;
        if (!OVSnapShotRecover()) {
            m_errorCode = -5;
            OVSetStatus(kRecoverFailedR);
            // The damaged store goes so that the next object starts a new tree.
            // The ".ovb" copies stay: the recovery never touches them, and they
            // may be the last copy of a complete snapshot (only OVOldBackupDel
            // removes them).
            OVSnapshotClean();
            return 0;
        }
        return 1;
    }
    // Intact. With the store on a writable share the share holds the copy.
    if (!m_ctx.storeWritable && !storefiles::AnyMatching(m_ctx.localDir, "OVF", ".ovb")) {
        if (!OVSnapShotBackup()) {
            m_errorCode = -4;
            OVSetStatus(kBackupFailed);
            return 0;
        }
    }
    return 1;
}

int OVTree::OVCheckIntegrityBR() {
    using storefiles::TreeStoreState;
    if (m_ctx.workDir.empty()) return 0;
    const TreeStoreState state = storefiles::ReadTreeStoreState(TreeStorePath(m_ctx, m_root.rootId));
    if (state == TreeStoreState::kMissing) return 0;
    if (state == TreeStoreState::kIntact) {
        if (!OVSnapShotBackup()) {
            m_errorCode = -4;
            OVSetStatus(kBackupFailed);
            return 0;
        }
        return 1;
    }
    if (!OVSnapShotRecover()) {
        m_errorCode = -5;
        OVSetStatus(kRecoverFailedBR);
        return 0;
    }
    return 1;
}
