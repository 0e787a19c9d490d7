// ovctl report and ovctl find: the change reports and the name search over
// this machine's snapshot store, read directly by an engine object of this
// process (no snapshot manager involved).
//
// Both prepare a view first, as a browsing front end does with the root level
// of its view: the change view (the pruned change tree of the compare pair,
// whose preparation also writes the machine report) or the full view (every
// stored item with the pair's change marks). Identifiers are those of that
// view: root id, volume or root ordinal, then one ordinal per level.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "engine/ovtree.h"
#include "platform/files.h"

namespace ovctl {

// Printed to standard output on --help, and to the error stream after each usage error.
const char* const kReportUsage =
    "usage: ovctl report [ID] [--from N --to N] [--full] [--print]\n"
    "\n"
    "Writes the change report of this machine for a pair of snapshots (default:\n"
    "the newest two) into the working directory and prints its path: the\n"
    "machine report of every drive and registry root, or with ID the report of\n"
    "one drive, registry root, folder or key (an identifier as 'ovctl find'\n"
    "prints it). --full reads every stored item instead of only the changed\n"
    "ones; --print prints the report too. Exit code 1 when the identifier names\n"
    "nothing or the pair is out of range.\n";

const char* const kFindUsage =
    "usage: ovctl find PATTERN [--under ID] [--next] [--json]\n"
    "\n"
    "Finds the first file, folder or key of this machine's newest snapshot whose\n"
    "name matches PATTERN ('*' is the only wildcard, case is ignored; a star\n"
    "skips to the first occurrence of the character after it), below the object\n"
    "ID or below everything. Prints its identifier and full name; --next goes on\n"
    "with each next match to the last; --json prints the identifier chains.\n"
    "Exit code 1 when nothing matches or ID names nothing.\n";

namespace {

// The view argument given to both OVFindFile and OVFindNextMatch, so each next match is searched
// in the same view as the first.
constexpr int kFullView = 1;

// Errors found after the arguments are parsed return kExitFailure without the usage text; Usage
// below appends that text and returns kExitUsage.
int Fail(std::ostream& err, const char* command, const std::string& text) {
    err << "ovctl " << command << ": " << text << "\n";
    return kExitFailure;
}

int Usage(std::ostream& err, const char* command, const std::string& text, const char* usage) {
    err << "ovctl " << command << ": " << text << "\n" << usage;
    return kExitUsage;
}

// Nine digits at most, so std::stoi cannot overflow: the largest accepted text, 999999999, is
// below 2^31. Signs, spaces and empty text give no value, so "--from -1" is a usage error.
std::optional<int> Number(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::stoi(text);
}

// Digits separated by single dots, at least a root id and one ordinal, each
// ordinal above 0, and no longer than an identifier can be.
bool WellFormedId(const std::string& id) {
    // The first character may be '-', so a root id can be negative. Tracing "55.1.2": each dot
    // closes a component, the end of text closes "2", and components ends at 3. "55..1" fails on
    // the empty component. "55.0.2" fails because its ordinal compares equal to a string of zeros.
    // The root id starts at 0, so it is exempt from that zero test.
    if (id.empty() || id.size() > 200 || id.front() == '.' || id.back() == '.') return false;
    int components = 1;
    std::size_t start = 0;
    // The loop runs one past the end so that the last component is closed as if a dot followed it.
    for (std::size_t i = 0; i <= id.size(); ++i) {
        if (i < id.size() && id[i] != '.') {
            if ((id[i] < '0' || id[i] > '9') && !(i == 0 && id[i] == '-')) return false;
            continue;
        }
        if (i == start) return false;  // an empty component
        if (start > 0 && id.compare(start, i - start, std::string(i - start, '0')) == 0) return false;
        if (i < id.size()) ++components;
        start = i + 1;
    }
    // The upper bound is the engine's OV_MAX_DEPTH, so an id with more levels than the engine
    // holds is refused before any lookup.
    return components >= 2 && components <= OV_MAX_DEPTH;
}

// Turns the constructor's error code into advice; codes without a text of their own are shown by
// number.
std::string ConstructionProblem(const OVTree& tree) {
    switch (tree.m_errorCode) {
        case OVTree::kNoSnapManager: return "no snapshot is stored yet (run 'ovctl snapshot --local' first)";
        case -2: return "the settings hold no SNAPSHOT VERSION (run 'ovctl setup' first)";
        case -3: return "the snapshot store was written by another version (" + tree.context().version + " expected)";
        case -5: return "the snapshot store is damaged and could not be recovered";
        default: return "the snapshot store cannot be read (code " + std::to_string(tree.m_errorCode) + ")";
    }
}

// What the root level of a view notes: which ordinal is which volume or root.
void NoteRootIds(OVTree& tree) {
    // A slot without a volume or registry root is noted as 0, so ordinals left from an earlier
    // view are overwritten.
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
        tree.m_volumeIds[slot] = tree.m_root.volumes[slot] != nullptr ? tree.m_root.volumes[slot]->ordinal : 0;
    }
    for (int slot = 0; slot < OV_REGROOT_SLOTS; ++slot) {
        tree.m_regRootIds[slot] = tree.m_root.regRoots[slot] != nullptr ? tree.m_root.regRoots[slot]->ordinal : 0;
    }
}

void PrepareChangeView(OVTree& tree) {
    // The mode is set before OVInitializeChangeView runs; RunReport relies on this preparation to
    // write the machine report into m_reportPath.
    tree.m_viewMode = 1;
    tree.OVInitializeChangeView();
    NoteRootIds(tree);
}

bool PrepareFullView(OVTree& tree) {
    // Both trees in memory are released first, so the full read replaces whatever the constructor
    // or an earlier view loaded.
    tree.m_viewMode = 2;
    tree.OVReleaseFileTree();
    for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) tree.OVReleaseRegTree(rootType);
    // The file tree comes from the store file named by the root id; failing to open or read it is
    // the only failure this function returns.
    if (tree.OVOpenFile(CString(std::to_string(tree.m_root.rootId))) == 0 || tree.OVReadTree() == 0) return false;
    // The pair's marks are applied to the file tree in three steps, set, propagated and counted,
    // and the same three follow for each registry root that can be read.
    tree.OVSetRptFlags();
    tree.OVPropagateRptFlags();
    tree.OVGetFileRptChangeCount();
    for (int rootType = 1; rootType <= 3; ++rootType) {
        // A registry root that cannot be read is skipped rather than failing the view.
        if (tree.OVReadRegTree(rootType, false) == 0) continue;
        tree.OVSetRegRptFlags(rootType);
        tree.OVPropagateRegRptFlags(rootType);
        tree.OVGetRegRptChangeCount(rootType);
    }
    NoteRootIds(tree);
    return true;
}

// The full name of what an identifier names in the view in memory; empty when
// it names nothing.
std::string NameOf(OVTree& tree, const std::string& id) {
    // OVMakeOid_a parses the text with the root id already in m_oid[0]; it returns the number of
    // components, and fewer than two means the text names nothing.
    tree.m_oid[0] = tree.m_root.rootId;
    const int components = tree.OVMakeOid_a(CString(id));
    if (components < 2) return std::string();
    // Two components name a root. A volume whose ordinal equals the second component is named by
    // its drive letter and a colon; otherwise a registry root is tried. For example,
    // OVOidGetRegType giving 2 with regRoots[1] set yields HKEY_LOCAL_MACHINE.
    if (components == 2) {
        for (const OVVolume_s* v : tree.m_root.volumes) {
            if (v != nullptr && tree.OVFileInstance() && v->ordinal == tree.m_oid[1]) {
                return std::string(1, v->driveLetter) + ":";
            }
        }
        static const char* const kRoots[3] = {"HKEY_USERS", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG"};
        const int type = tree.OVOidGetRegType();
        return type >= 1 && type <= 3 && tree.m_root.regRoots[type - 1] != nullptr ? kRoots[type - 1] : "";
    }
    char name[1024];
    // Deeper identifiers are looked up in the file tree or the registry tree, as OVFileInstance
    // decides. A node or key that is not found, or a full name of length 0, gives the empty
    // string.
    if (tree.OVFileInstance()) {
        OVNode_s* node = tree.OVgetFileTreePtr(CString(id));
        return node != nullptr && tree.OVMakeFullFileName(name, node) > 0 ? name : "";
    }
    OVRegKey_s* key = tree.OVgetRegTreePtr(CString(id));
    return key != nullptr && tree.OVMakeFullKeyName(name, key) > 0 ? name : "";
}

// Compares the text before the first dot with this machine's root id; an id without a dot is
// compared whole. With root id 55, "55.1.2" matches and "56.1" does not.
bool RootIdMatches(const OVTree& tree, const std::string& id) {
    return id.substr(0, id.find('.')) == std::to_string(tree.m_root.rootId);
}

}  // namespace

int RunReport(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kReportUsage;
        return kExitOk;
    }
    std::optional<std::string> id;
    std::optional<int> from, to;
    bool full = false, print = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--full") {
            full = true;
        } else if (a == "--print") {
            print = true;
        } else if (a == "--from" || a == "--to") {
            if (i + 1 == args.size()) return Usage(err, "report", a + " needs a snapshot number", kReportUsage);
            // The value is consumed here, so a number after --from or --to is never taken as the
            // identifier.
            const std::optional<int> n = Number(args[++i]);
            if (!n) return Usage(err, "report", a + " needs a snapshot number, not '" + args[i] + "'", kReportUsage);
            (a == "--from" ? from : to) = n;
        } else if (!a.empty() && a[0] == '-' && !(a.size() > 1 && a[1] >= '0' && a[1] <= '9')) {
            return Usage(err, "report", "unknown argument '" + a + "'", kReportUsage);
        } else if (id) {
            return Usage(err, "report", "only one identifier can be given", kReportUsage);
        } else {
            id = a;
        }
    }
    // From here on, from and to are both set or both absent; the pair check below relies on this
    // when it reads *to.
    if (from.has_value() != to.has_value()) {
        return Usage(err, "report", "--from and --to go together", kReportUsage);
    }
    // The form is checked before the engine object is built, so a typo is reported without reading
    // the store.
    if (id && !WellFormedId(*id)) {
        return Fail(err, "report", "'" + *id + "' is not an identifier (root id and ordinals, such as 55.1.2)");
    }

    OVTree tree;
    // Code -4 is let through like 0; any other nonzero code stops with the text from
    // ConstructionProblem.
    if (tree.m_errorCode != 0 && tree.m_errorCode != -4) return Fail(err, "report", ConstructionProblem(tree));
    if (id && !RootIdMatches(tree, *id)) {
        return Fail(err, "report", "'" + *id + "' belongs to another machine (this one's root id is " +
                                       std::to_string(tree.m_root.rootId) + ")");
    }
    // The engine would clamp a pair that runs past the newest snapshot; here
    // it is a mistake to say so.
    if (from && (*to > tree.m_root.currentInstance || !tree.OVSetCompareChangeNum(*from, *to))) {
        return Fail(err, "report",
                    "the pair " + std::to_string(*from) + ".." + std::to_string(*to) +
                        " is out of range: snapshots 0.." + std::to_string(tree.m_root.currentInstance) +
                        " are stored and the first must be older than the second");
    }

    std::string winPath;
    // With --full, the full view replaces the change view in both branches below. The machine
    // report or the item report then covers every stored item.
    if (full && !PrepareFullView(tree)) return Fail(err, "report", "the snapshot store cannot be read");
    if (!id) {
        if (full) {
            if (tree.OVGenerateChangeReport() == 0) return Fail(err, "report", "the report could not be written");
        } else {
            // Preparing the change view writes the machine report.
            tree.m_reportPath[0] = '\0';
            // m_reportPath was cleared just before this call. If preparation writes no report,
            // winPath stays empty and the check after the branches fails, instead of naming an
            // older report.
            PrepareChangeView(tree);
        }
        winPath = tree.m_reportPath;
    } else {
        if (!full) PrepareChangeView(tree);
        // The unique_ptr takes the returned buffer and frees it with delete[]; a null buffer means
        // the identifier names nothing in the prepared view.
        const std::unique_ptr<char[]> path(tree.OVGenerateChangeReport(CString(*id)));
        if (!path) {
            return Fail(err, "report",
                        "'" + *id + "' names no drive, registry root, folder or key " +
                            (full ? "of the store" : "with changes in this pair (try --full)"));
        }
        winPath = path.get();
    }
    // HostPath turns the engine's path into one this system opens. The file must exist as a
    // regular file before its path is printed.
    const std::string hostPath = platform::HostPath(winPath);
    if (winPath.empty() || !std::filesystem::is_regular_file(hostPath)) {
        return Fail(err, "report", "the report could not be written in " + platform::HostPath(tree.context().workDir));
    }
    out << hostPath << "\n";
    if (print) {
        // Binary mode copies the report byte for byte, with no line-ending translation.
        std::ifstream in(hostPath, std::ios::binary);
        out << in.rdbuf();
    }
    return kExitOk;
}

int RunFind(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kFindUsage;
        return kExitOk;
    }
    std::optional<std::string> pattern, under;
    bool next = false, json = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--next") {
            next = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--under") {
            if (i + 1 == args.size()) return Usage(err, "find", "--under needs an identifier", kFindUsage);
            under = args[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Usage(err, "find", "unknown argument '" + a + "'", kFindUsage);
        } else if (pattern) {
            return Usage(err, "find", "only one pattern can be given", kFindUsage);
        } else {
            pattern = a;
        }
    }
    if (!pattern) return Usage(err, "find", "a pattern is needed", kFindUsage);
    if (under && !WellFormedId(*under)) {
        return Fail(err, "find", "'" + *under + "' is not an identifier (root id and ordinals, such as 55.1.2)");
    }

    OVTree tree;
    if (tree.m_errorCode != 0 && tree.m_errorCode != -4) return Fail(err, "find", ConstructionProblem(tree));
    // find always searches the full view, so unchanged items are found too, unlike report without
    // --full.
    if (!PrepareFullView(tree)) return Fail(err, "find", "the snapshot store cannot be read");
    // The --under identifier must belong to this machine and must resolve to a name in the full
    // view before any search starts.
    if (under && (!RootIdMatches(tree, *under) || NameOf(tree, *under).empty())) {
        return Fail(err, "find", "'" + *under + "' names no drive, registry root, folder or key of the store");
    }

    std::string start = under.value_or(std::string());
    // Both are copied because the engine calls take writable char pointers; start stays empty when
    // no --under is given.
    std::string text = *pattern;
    // The result is a linked list of path entries for one match, or null when nothing matches.
    _oidPathList* result = tree.OVFindFile(start.data(), text.data(), true, kFullView);
    std::ostringstream shown;
    int matches = 0;
    if (json) shown << "{\"pattern\": \"" << JsonEscape(text) << "\", \"matches\": [";
    while (result != nullptr) {
        std::vector<std::string> chain;
        // Entries with an empty oid are left out. The last entry kept identifies the match itself.
        for (const _oidPathList* e = result; e != nullptr; e = e->next) {
            if (e->oid[0] != '\0') chain.emplace_back(e->oid);
        }
        const std::string name = chain.empty() ? std::string() : NameOf(tree, chain.back());
        if (json) {
            shown << (matches > 0 ? ", " : "") << "{\"oid\": \"" << JsonEscape(chain.empty() ? "" : chain.back())
                  << "\", \"name\": \"" << JsonEscape(name) << "\", \"chain\": [";
            for (std::size_t i = 0; i < chain.size(); ++i) shown << (i > 0 ? ", " : "") << "\"" << chain[i] << "\"";
            shown << "]}";
        } else {
            shown << (chain.empty() ? "" : chain.back()) << "\t" << name << "\n";
        }
        ++matches;
        // Without --next, only the first match is shown, and its list is freed here.
        if (!next) {
            OVTree::OVFreeOidPathList(result);
            break;
        }
        // Each further search starts from the previous result; the loop ends when the engine
        // returns null.
        result = tree.OVFindNextMatch(CString(), result, text.data(), kFullView);
    }
    if (json) shown << "]}\n";
    // Output is held in shown until the end, so when nothing matches, neither the JSON frame nor
    // any line is printed.
    if (matches == 0) return Fail(err, "find", "no name matches '" + text + "'");
    out << shown.str();
    return kExitOk;
}

}  // namespace ovctl
