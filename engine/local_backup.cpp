// The backup copy of a machine's store and its recovery, and the operations
// that delete groups of store files.
//
// Routes. With a server configured the copy would go to the server's store
// share or to the backup server; those routes are not part of this build:
// BackupThroughServer and RecoverThroughServer answer "not configured" and the
// local route is taken, as it is after a failed server transfer. The local
// route keeps, beside each store file in localDir, a copy with the extension
// ".ovb" ("OVF<id>.ovb", "OVR1<id>.ovb" to "OVR3<id>.ovb").
//
// The copies form a set: a recovery from a set mixing two snapshots would give
// a store whose registry and file sides disagree. So both directions work in
// two phases: every file is first copied to a staging name beside its target
// (each copy itself written to a temporary name and renamed, by CopyFileA), and
// only when all copies succeeded are they renamed over their targets, the
// file-tree store last. A copy that fails half-way therefore leaves the
// previous backup set, or the store being recovered, as it was. Further:
//  - a backup refuses a file-tree store whose integrity flag is not 1, so that
//    a damaged store never overwrites a good backup;
//  - a recovery first checks that the whole set is there and that its
//    file-tree copy is intact, before it changes anything;
//  - nothing here deletes ".ovb" files except OVOldBackupDel.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "engine/ovtree.h"
#include "engine/store_files.h"
#include "platform/files.h"

namespace {

// Suffix of a copy that is complete but not yet renamed into place. It matches
// neither "OV*.ov" nor "OV*.ovb", so no clean-up or backup test mistakes it for
// a store file; a staging file left by a crash is overwritten next time.
constexpr const char* kStaging = ".part";

enum class RouteResult { kNotConfigured, kDone, kFailed };

// The server routes (store share, backup server), which come with the network
// editions. Until then they are not configured and the local route is taken.
RouteResult BackupThroughServer(OVTree& /*tree*/) { return RouteResult::kNotConfigured; }
RouteResult RecoverThroughServer(OVTree& /*tree*/) { return RouteResult::kNotConfigured; }

std::string ErrorText(LONG error) { return platform::ErrorMessageText(static_cast<DWORD>(error)); }

// A set of copies from one name to another within `folder`, in two phases
// (see the file comment). `pairs` lists source and target names; the last
// pair is renamed into place last.
class TwoPhaseCopy {
public:
    TwoPhaseCopy(OVTree& tree, std::string folder, const char* operation)
        : tree_(tree), folder_(std::move(folder)), operation_(operation) {}
    ~TwoPhaseCopy() { discardStaged(); }
    TwoPhaseCopy(const TwoPhaseCopy&) = delete;
    TwoPhaseCopy& operator=(const TwoPhaseCopy&) = delete;

    // Copies `from` to the staging name of `to`; false (logged) on failure.
    bool stage(const std::string& from, const std::string& to) {
        const std::string source = path(from);
        const std::string staged = path(to) + kStaging;
        LONG error = ERROR_SUCCESS;
        if (!platform::CopyFileA(source.c_str(), staged.c_str(), FALSE, &error)) {
            log("cannot copy " + source + ": " + ErrorText(error));
            return false;
        }
        staged_.push_back(to);
        return true;
    }

    // Renames every staged copy over its target, the last staged last; false
    // (logged) when a rename fails. Renames within one folder do not fail for
    // want of space, so a set is left mixed only by a failing disk.
    bool commit() {
        for (std::size_t i = 0; i < staged_.size(); ++i) {
            // The first staged file (the file-tree store) goes in last.
            const std::string& name = staged_[(i + 1) % staged_.size()];
            const std::string staged = path(name) + kStaging;
            LONG error = ERROR_SUCCESS;
            if (!platform::MoveFileA(staged.c_str(), path(name).c_str(), &error)) {
                log("cannot rename " + staged + ": " + ErrorText(error));
                return false;
            }
        }
        staged_.clear();
        return true;
    }

private:
    std::string path(const std::string& name) const { return folder_ + "\\" + name; }
    void log(const std::string& text) { tree_.OVLogError((" " + operation_ + ": " + text + "\n").c_str()); }
    void discardStaged() {
        for (const std::string& name : staged_) {
            platform::DeleteFileA((path(name) + kStaging).c_str());
        }
        staged_.clear();
    }

    OVTree& tree_;
    std::string folder_;
    std::string operation_;
    std::vector<std::string> staged_;
};

int LocalBackup(OVTree& tree) {
    const EngineContext& ctx = tree.context();
    if (ctx.localDir.empty()) return 0;
    const int rootId = tree.m_root.rootId;
    const std::string treeStore = ctx.localDir + "\\" + storefiles::FileTreeStore(rootId);
    if (storefiles::ReadTreeStoreState(treeStore) != storefiles::TreeStoreState::kIntact) {
        tree.OVLogError((" OVSnapShotBackup: " + treeStore +
                         " is missing or not complete; the backup copies are kept as they are\n")
                            .c_str());
        return 0;
    }
    TwoPhaseCopy copy(tree, ctx.localDir, "OVSnapShotBackup");
    for (const std::string& name : storefiles::BackedUpStores(rootId)) {
        if (!copy.stage(name, storefiles::BackupOf(name))) return 0;
    }
    return copy.commit() ? 1 : 0;
}

int LocalRecover(OVTree& tree) {
    const EngineContext& ctx = tree.context();
    if (ctx.localDir.empty()) return 0;
    const int rootId = tree.m_root.rootId;
    const auto stores = storefiles::BackedUpStores(rootId);
    // The whole set must be there, and its file-tree copy complete, before
    // anything of the store is replaced.
    for (const std::string& name : stores) {
        const std::string backup = ctx.localDir + "\\" + storefiles::BackupOf(name);
        if (platform::GetFileAttributesA(backup.c_str()) == INVALID_FILE_ATTRIBUTES) {
            tree.OVLogError((" OVSnapShotRecover: no backup copy " + backup + "\n").c_str());
            return 0;
        }
    }
    const std::string treeBackup = ctx.localDir + "\\" + storefiles::BackupOf(stores[0]);
    if (storefiles::ReadTreeStoreState(treeBackup) != storefiles::TreeStoreState::kIntact) {
        tree.OVLogError((" OVSnapShotRecover: the backup copy " + treeBackup + " is not complete\n").c_str());
        return 0;
    }
    TwoPhaseCopy copy(tree, ctx.localDir, "OVSnapShotRecover");
    for (const std::string& name : stores) {
        if (!copy.stage(storefiles::BackupOf(name), name)) return 0;
    }
    return copy.commit() ? 1 : 0;
}

}  // namespace

int OVTree::OVSnapShotBackup() {
    switch (BackupThroughServer(*this)) {
        case RouteResult::kDone: return 1;
        case RouteResult::kFailed:
        case RouteResult::kNotConfigured: break;
    }
    return LocalBackup(*this);
}

int OVTree::OVSnapShotRecover() {
    switch (RecoverThroughServer(*this)) {
        case RouteResult::kDone: return 1;
        case RouteResult::kFailed: return 0;
        case RouteResult::kNotConfigured: break;
    }
    return LocalRecover(*this);
}

void OVTree::OVSnapDirClean() {
    if (m_ctx.workDir.empty()) return;
    // The log is reopened (a fresh file) by the next line written to it.
    OVCloseErrorLog();
    platform::DeleteFileA((m_ctx.workDir + "\\errorLog.txt").c_str());
    storefiles::DeleteMatching(m_ctx.workDir, "OV", ".txt");
}

void OVTree::OVOldBackupDel() {
    if (m_ctx.localDir.empty()) return;
    storefiles::DeleteMatching(m_ctx.localDir, "OV", ".ovb");
}

void OVTree::OVSnapshotClean() {
    if (m_ctx.localDir.empty()) return;
    storefiles::DeleteMatching(m_ctx.localDir, "OV", ".ov");
}

namespace storefiles {

bool NameMatches(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() < prefix.size() + suffix.size()) return false;
    const auto same = [](const std::string& a, std::size_t at, const std::string& b) {
        for (std::size_t i = 0; i < b.size(); ++i) {
            const auto x = static_cast<unsigned char>(a[at + i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (std::tolower(x) != std::tolower(y)) return false;
        }
        return true;
    };
    return same(name, 0, prefix) && same(name, name.size() - suffix.size(), suffix);
}

namespace {

// Calls `fn(name)` for each file of `folder` whose name matches, until it
// returns false.
template <class F>
void ForEachMatching(const std::string& folder, const std::string& prefix, const std::string& suffix, F&& fn) {
    platform::FileFind finder;
    bool more = finder.FindFile(folder + "\\*");
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots() || finder.IsDirectory()) continue;
        const std::string name = finder.GetFileName();
        if (NameMatches(name, prefix, suffix) && !fn(name)) return;
    }
}

}  // namespace

int DeleteMatching(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    int deleted = 0;
    ForEachMatching(folder, prefix, suffix, [&](const std::string& name) {
        if (platform::DeleteFileA((folder + "\\" + name).c_str())) ++deleted;
        return true;
    });
    return deleted;
}

bool AnyMatching(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    bool found = false;
    ForEachMatching(folder, prefix, suffix, [&](const std::string&) {
        found = true;
        return false;
    });
    return found;
}

}  // namespace storefiles
