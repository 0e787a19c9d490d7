// ovctl snapshot --local: takes a snapshot of this machine in this process, as
// the snapshot manager does on its own engine object: the first snapshot when
// there is no store yet, a later one otherwise, then the backup copy of the
// store that a crash or a failed write is recovered from.
#include <ostream>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "engine/ovtree.h"
#include "platform/files.h"

namespace ovctl {

const char* const kSnapshotUsage =
    "usage: ovctl snapshot --local [--quiet]\n"
    "\n"
    "Takes a snapshot of this machine (drives and registry) and stores it in the\n"
    "working directory of the settings (see 'ovctl setup'): the first snapshot\n"
    "when none is stored yet, otherwise the next one. Progress texts are printed\n"
    "as they come; --quiet leaves out the folders and keys being scanned.\n"
    "Exit code 0 when the snapshot is stored and complete, 1 otherwise.\n";

namespace {

// Folder ("   C:\...") and key (" HKEY_...") texts come once per item scanned.
bool IsItemText(const char* text) { return text[0] == ' '; }

// The working directory as a path of this system.
std::string WorkDirOf(const OVTree& tree) { return platform::HostPath(tree.context().workDir); }

int Fail(std::ostream& err, const std::string& text) {
    err << "ovctl snapshot: " << text << "\n";
    return kExitFailure;
}

std::string ConstructionProblem(const OVTree& tree) {
    switch (tree.m_errorCode) {
        case -2: return "the settings hold no SNAPSHOT VERSION (run 'ovctl setup' first)";
        case -3: return "the snapshot store was written by another version (" + tree.context().version + " expected)";
        case -5: return "the snapshot store is damaged and could not be recovered";
        case OVTree::kFirstSnapLocked: return "another snapshot is in progress";
        case OVTree::kFirstSnapWriteFailed:
            return "the store could not be written (see errorLog.txt in " + WorkDirOf(tree) + ")";
        default: return std::string(tree.m_statusText);
    }
}

}  // namespace

int RunSnapshot(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kSnapshotUsage;
        return kExitOk;
    }
    bool local = false;
    bool quiet = false;
    for (const std::string& a : args) {
        if (a == "--local") {
            local = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            err << "ovctl snapshot: unknown argument '" << a << "'\n" << kSnapshotUsage;
            return kExitUsage;
        }
    }
    if (!local) {
        err << "ovctl snapshot: only --local is available: snapshots through the snapshot manager are not "
               "part of ovctl yet\n"
            << kSnapshotUsage;
        return kExitUsage;
    }

    OVTree tree;
    if (tree.m_errorCode == OVTree::kNoSnapManager || tree.m_errorCode == -5) {
        // No store (or one that could not be recovered and was removed): this
        // process creates the first snapshot, in creator mode.
        out << "No snapshot is stored yet: taking the first snapshot of this machine.\n";
        OVTree creator(true);
        if (creator.m_errorCode != 0 && creator.m_errorCode != -4) return Fail(err, ConstructionProblem(creator));
        creator.OVSnapShotBackup();
        out << "First snapshot stored in " << WorkDirOf(creator) << ".\n";
        return kExitOk;
    }
    if (tree.m_errorCode != 0 && tree.m_errorCode != -4) return Fail(err, ConstructionProblem(tree));

    tree.context().progress = [&out, quiet](const char* text) {
        if (quiet && IsItemText(text)) return;
        out << text << "\n";
    };
    const int answer = tree.OVTakeLocalSnap();
    tree.context().progress = nullptr;
    switch (answer) {
        case OVTree::kSnapDone: break;
        case OVTree::kSnapLocked: return Fail(err, "another snapshot is in progress");
        case OVTree::kSnapNoStore:
            return Fail(err, "no snapshot store to update in " + WorkDirOf(tree) +
                                 " (it disappeared, or an installation is in progress)");
        case OVTree::kSnapWriteFailed:
            return Fail(err, "the store could not be written; the snapshots taken before are kept (see "
                             "errorLog.txt in " +
                                 WorkDirOf(tree) + ")");
        default: return Fail(err, "the snapshot failed with code " + std::to_string(answer));
    }
    // As the snapshot manager does after each snapshot: the backup copy is what
    // a damaged store is brought back from.
    if (tree.OVSnapShotBackup() == 0) err << "ovctl snapshot: warning: the backup copy could not be made\n";
    out << "Snapshot " << tree.m_root.currentInstance << " stored in " << WorkDirOf(tree) << ".\n";
    return kExitOk;
}

}  // namespace ovctl
