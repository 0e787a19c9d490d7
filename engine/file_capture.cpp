// File-system capture: the first scan of every fixed drive into a new tree, and
// the later scans that merge what the drives hold now into the stored tree.
//
// Both scans walk depth first in listing order with one listing per folder.
// The public operations keep the engine's contract (paths in, depth from the
// path, parent from the per-depth tables); the walk itself tracks depth and the
// parent directly and keeps its paths in two reused buffers, so an entry costs
// one listing step, one comparison and, for a new item, the node, its state and
// its list cell.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/file_scan.h"
#include "engine/ovtree.h"
#include "platform/files.h"
#include "protocol/byte_codec.h"

void FileScanStateDeleter::operator()(FileScanState* state) const { delete state; }

namespace {

// Stored names keep 79 bytes (the store's name field less its terminator).
constexpr std::size_t kStoredNameBytes = OV_NAME_FIELD - 1;
// Children of a folder at this depth would be at depth OV_MAX_DEPTH, which the
// per-depth tables and identifiers cannot address.
constexpr int kDeepestListedFolder = OV_MAX_DEPTH - 2;

// The name as the store keeps it: at most 79 bytes, cut at a character
// boundary. Capture cuts names the same way, so a later scan finds an item with
// a long name under the name it was stored with.
std::string_view StoredName(std::string_view name) {
    return name.substr(0, codec::Utf8PrefixLength(name, kStoredNameBytes));
}

std::string_view LastComponent(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The folder part of a listing pattern ("C:\a\*.*" -> "C:\a").
std::string_view FolderOfPattern(std::string_view pattern) {
    const std::size_t at = pattern.rfind('\\');
    return at == std::string_view::npos ? std::string_view() : pattern.substr(0, at);
}

// The Win32 name of the listing's current entry. The platform maps only the
// characters Windows forbids in names, so for the usual name the host name is
// already the Win32 name and no copy is made.
class EntryName {
public:
    explicit EntryName(const CFileFind& entry) {
        const std::string& host = entry.GetHostName();
        if (host.find_first_of("\\:*?\"<>|") == std::string::npos) {
            view_ = host;
        } else {
            mapped_ = entry.GetFileName();
            view_ = mapped_;
        }
    }
    std::string_view view() const { return view_; }

private:
    std::string mapped_;
    std::string_view view_;
};

// Fills a state from a listing entry. changeType is left to the caller.
void FillState(OVFileInfo_s* state, const CFileFind& entry, int instance) {
    state->instance = instance;
    // The record keeps the low 32 bits of the size, as the listing of the
    // original system reported it; a change only above 4 GB is not seen.
    state->size = static_cast<double>(static_cast<std::uint32_t>(entry.GetLength()));
    state->version = " ";
    state->recorded = CTime::GetCurrentTime();
    state->created = CTime(entry.GetCreationTime());
    state->modified = CTime(entry.GetLastWriteTime());
    state->accessed = CTime(entry.GetLastAccessTime());
    const DWORD a = entry.GetAttributes();
    state->readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
    state->hidden = (a & FILE_ATTRIBUTE_HIDDEN) != 0;
    state->compressed = (a & FILE_ATTRIBUTE_COMPRESSED) != 0;
    state->system = (a & FILE_ATTRIBUTE_SYSTEM) != 0;
    state->directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    state->archive = (a & FILE_ATTRIBUTE_ARCHIVE) != 0;
    state->temporary = (a & FILE_ATTRIBUTE_TEMPORARY) != 0;
    state->normal = (a & FILE_ATTRIBUTE_NORMAL) != 0;
    state->next = nullptr;
}

// Capture time and last access are left out: reading a file is no change.
bool SameState(const OVFileInfo_s& a, const OVFileInfo_s& b) {
    return a.size == b.size && a.version == b.version && a.created == b.created &&
           a.modified == b.modified && a.readOnly == b.readOnly && a.hidden == b.hidden &&
           a.compressed == b.compressed && a.system == b.system && a.directory == b.directory &&
           a.archive == b.archive && a.temporary == b.temporary && a.normal == b.normal;
}

OVFileInfo_s* HistoryTail(OVFileInfo_s* history) {
    if (history == nullptr) return nullptr;
    while (history->next != nullptr) history = history->next;
    return history;
}

// The folder whose children are at a given depth, by the depth rule.
using ParentRef = ListParent<OVVolume_s, OVNode_s>;

ParentRef ParentAt(const OVTree& t, int depth) {
    ParentRef p;
    if (depth < 2 || depth >= OV_MAX_DEPTH) return p;
    if (depth < 3) {
        p.root = t.m_curVolume;
    } else {
        p.item = t.m_fileAtDepth[depth - 1];
    }
    return p;
}

ParentRef ParentOf(OVNode_s* folder) {
    ParentRef p;
    p.item = folder;
    return p;
}

// The scan state of this object, made for the outermost scan operation and
// dropped when it returns; nested operations share it.
class ScanSession {
public:
    explicit ScanSession(OVTree& t) : ctx_(t.context()) {
        if (!ctx_.fileScan) {
            ctx_.fileScan.reset(new FileScanState);
            owner_ = true;
        }
    }
    ~ScanSession() {
        if (owner_) ctx_.fileScan.reset();
    }
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    FileScanState& state() { return *ctx_.fileScan; }

private:
    EngineContext& ctx_;
    bool owner_ = false;
};

const platform::DriveTable& Drives(FileScanState& s) {
    if (!s.drives) s.drives = std::make_shared<const platform::DriveTable>(platform::DriveTable::Load());
    return *s.drives;
}

platform::FileFind& Finder(FileScanState& s, int depth) {
    std::unique_ptr<platform::FileFind>& f = s.finders[depth];
    if (!f) {
        Drives(s);
        f = std::make_unique<platform::FileFind>(s.drives);
    }
    return *f;
}

// The host folder for a Win32 folder path ("C:" is the drive's root).
bool ResolveFolder(FileScanState& s, std::string_view folder, std::string* host) {
    std::string probe(folder);
    if (probe.size() == 2 && probe[1] == ':') probe += '\\';
    const bool drivePath = probe.size() >= 2 && probe[1] == ':';
    const bool uncPath = probe.size() >= 2 && probe[0] == '\\' && probe[1] == '\\';
    if (drivePath || uncPath) return Drives(s).toHostPath(probe, host);
    *host = platform::HostPath(probe);
    return !host->empty();
}

// The level of the running scan that belongs to `parent` at `depth`, if any.
FileScanLevel* ActiveLevel(OVTree& t, int depth, const ParentRef& parent) {
    FileScanState* s = t.context().fileScan.get();
    return ::ActiveLevel(s != nullptr ? s->levels : nullptr, depth, parent);
}

int HighestOrdinal(OVTree& t, int depth, const ParentRef& parent) {
    return ::HighestOrdinal(ActiveLevel(t, depth, parent), parent);
}

void LinkAtTail(OVTree& t, int depth, const ParentRef& parent, OVNode_s* node) {
    ::LinkAtTail(ActiveLevel(t, depth, parent), parent, node);
}

// Finds the stored child that a listed name stands for. Names are unique in a
// folder, except that two long names may cut to the same stored name; then the
// listed entries take the stored nodes in list order (the first not yet seen),
// and an entry beyond them is a new item. Only nodes that existed when the
// folder was entered are candidates.
OVNode_s* FindForMerge(OVTree& t, int depth, const ParentRef& parent, std::string_view name) {
    FileScanLevel* level = ActiveLevel(t, depth, parent);
    OVFilePtr_s* cell = *parent.head();
    const OVFilePtr_s* last = nullptr;  // last candidate; null means the whole list
    if (level != nullptr) {
        if (level->lastExisting == nullptr) return nullptr;
        last = level->lastExisting;
        if (level->indexed) {
            const FileScanLevel::Entry* entry = level->find(name);
            if (entry == nullptr) return nullptr;
            if (!entry->repeated) return entry->cell->node;
            cell = entry->cell;
        }
    }
    OVNode_s* first = nullptr;
    int matches = 0;
    for (; cell != nullptr; cell = cell->next) {
        OVNode_s* node = cell->node;
        if (node != nullptr && std::string_view(node->name) == name) {
            if (!node->seen) return node;
            if (first == nullptr) first = node;
            ++matches;
        }
        if (cell == last) break;
    }
    return matches == 1 ? first : nullptr;
}

// Filters in force? Each test compares the path with every pattern, so the
// paths of files are only built when there are patterns to test.
bool HasFilters(const OVTree& t) { return t.m_fileFilters != nullptr; }

// Progress of a later scan: the folder's path cut after its third component.
void SetProgress(OVTree& t, std::string_view path) {
    std::size_t cut = std::string_view::npos;
    int separators = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && ++separators == 3) {
            cut = i;
            break;
        }
    }
    std::string_view shown = cut == std::string_view::npos ? path : path.substr(0, cut);
    shown = shown.substr(0, codec::Utf8PrefixLength(shown, kStoredNameBytes));
    char text[3 + kStoredNameBytes + 4 + 1];
    std::snprintf(text, sizeof text, "   %.*s%s", static_cast<int>(shown.size()), shown.data(),
                  cut == std::string_view::npos ? "" : "\\...");
    t.OVSetStatus(text);
}

void LogTooDeep(OVTree& t, std::string_view path) {
    std::string line = "Folder not scanned, deeper than the snapshot can address: ";
    line.append(path);
    line += '\n';
    t.OVLogError(line.c_str());
}

// A node from a listing entry: the depth-table entry and the history's first
// state (added). Linking is left to the caller.
OVNode_s* NewNode(OVTree& t, int depth, std::string_view name, const CFileFind& entry, int ordinal) {
    auto* node = new OVNode_s;
    node->ordinal = ordinal;
    node->isDirectory = entry.IsDirectory() ? 1 : 0;
    node->name = StoredName(name);
    node->added = 1;
    auto* state = new OVFileInfo_s;
    FillState(state, entry, t.m_root.currentInstance);
    state->changeType = OV_ADDED;
    node->history = state;
    t.m_depth = depth;
    t.m_fileAtDepth[depth] = node;
    return node;
}

// First-scan node: the ordinal is the level's counter in m_oid.
OVNode_s* AddFirst(OVTree& t, int depth, const ParentRef& parent, std::string_view name,
                   const CFileFind& entry) {
    // The counter gives 1, 2, 3 in listing order; the list's highest ordinal
    // guards a listing into a folder that already has children.
    int ordinal = t.m_oid[depth];
    if (FileScanLevel* level = ActiveLevel(t, depth, parent)) ordinal = std::max(ordinal, level->highestOrdinal);
    ++ordinal;
    t.m_oid[depth] = ordinal;
    t.OVInitOidArray(depth);
    OVNode_s* node = NewNode(t, depth, name, entry, ordinal);
    LinkAtTail(t, depth, parent, node);
    return node;
}

// Later-scan node for an item not in the tree: the next ordinal after the
// highest among the folder's children, so an ordinal is never given twice.
OVNode_s* AddLater(OVTree& t, int depth, const ParentRef& parent, std::string_view name,
                   const CFileFind& entry) {
    const int ordinal = HighestOrdinal(t, depth, parent) + 1;
    OVNode_s* node = NewNode(t, depth, name, entry, ordinal);
    node->seen = 1;
    LinkAtTail(t, depth, parent, node);
    return node;
}

// Merges one listing entry into the children of `parent`.
OVNode_s* Merge(OVTree& t, int depth, const ParentRef& parent, std::string_view name, bool passes,
                const CFileFind& entry) {
    const std::string_view stored = StoredName(name);
    OVNode_s* node = FindForMerge(t, depth, parent, stored);
    t.m_depth = depth;
    if (node == nullptr) {
        node = AddLater(t, depth, parent, stored, entry);
        if (!passes) node->filtered = 1;
        return node;
    }
    t.m_fileAtDepth[depth] = node;
    node->seen = 1;
    if (!passes) return node;

    // Compared on the stack: an unchanged item, the common case, allocates
    // nothing.
    OVFileInfo_s fresh;
    FillState(&fresh, entry, t.m_root.currentInstance);
    OVFileInfo_s* last = HistoryTail(node->history);
    if (last != nullptr && SameState(fresh, *last)) return node;

    auto* state = new OVFileInfo_s(fresh);
    state->next = nullptr;
    state->changeType = OV_CHANGED;
    if (last != nullptr) {
        last->next = state;
    } else {
        node->history = state;
    }
    if (t.OVFreqChangedFile(node)) {
        t.OVSetFreqChangeFlag(node);
    } else {
        node->freqChanged = 0;
    }
    node->changeBits |= 1;
    return node;
}

// First scan of the folder in s.winPath / s.hostPath (at folderDepth), depth
// first in listing order.
void ListFirst(OVTree& t, FileScanState& s, int folderDepth, const ParentRef& parent) {
    const int depth = folderDepth + 1;
    LevelScope<FileScanLevel> scope(s.levels[depth], parent, false);
    platform::FileFind& finder = Finder(s, depth);
    if (!finder.FindFileHost(s.hostPath)) return;
    const std::size_t winLength = s.winPath.size();
    const std::size_t hostLength = s.hostPath.size();
    bool more = true;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const EntryName name(finder);
        OVNode_s* node = AddFirst(t, depth, parent, name.view(), finder);
        if (!node->isDirectory) continue;

        s.winPath += '\\';
        s.winPath.append(name.view());
        if (!PathPassesFileFilters(t.m_fileFilters, s.winPath)) {
            node->filtered = 1;
        } else if (depth > kDeepestListedFolder) {
            LogTooDeep(t, s.winPath);
        } else {
            s.hostPath += '/';
            s.hostPath.append(finder.GetHostName());
            ListFirst(t, s, depth, ParentOf(node));
            s.hostPath.resize(hostLength);
        }
        s.winPath.resize(winLength);
    }
}

// Later scan of the folder in s.winPath / s.hostPath (at folderDepth).
void ListUpdate(OVTree& t, FileScanState& s, int folderDepth, const ParentRef& parent) {
    const int depth = folderDepth + 1;
    LevelScope<FileScanLevel> scope(s.levels[depth], parent, true);
    platform::FileFind& finder = Finder(s, depth);
    if (!finder.FindFileHost(s.hostPath)) return;
    const std::size_t winLength = s.winPath.size();
    const std::size_t hostLength = s.hostPath.size();
    bool more = true;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const EntryName name(finder);
        const bool isFolder = finder.IsDirectory();
        const bool needPath = isFolder || HasFilters(t);
        if (needPath) {
            s.winPath += '\\';
            s.winPath.append(name.view());
        }
        const bool passes = !HasFilters(t) || PathPassesFileFilters(t.m_fileFilters, s.winPath);
        OVNode_s* node = Merge(t, depth, parent, name.view(), passes, finder);
        if (isFolder) {
            SetProgress(t, s.winPath);
            if (!passes) {
                node->filtered = 1;
            } else if (depth > kDeepestListedFolder) {
                LogTooDeep(t, s.winPath);
            } else {
                s.hostPath += '/';
                s.hostPath.append(finder.GetHostName());
                ListUpdate(t, s, depth, ParentOf(node));
                s.hostPath.resize(hostLength);
            }
        }
        if (needPath) s.winPath.resize(winLength);
    }
}

// Entries other than "." and ".." at a drive's root, counting no further than
// `enough`. A Windows root lists no dots while ours does, so dots are not
// counted: an empty or unmounted drive shows at most one entry either way.
int CountRootEntries(FileScanState& s, char letter, int enough) {
    Drives(s);
    platform::FileFind finder(s.drives);
    const char pattern[] = {letter, ':', '\\', '*', '.', '*', '\0'};
    if (!finder.FindFile(pattern)) return 0;
    int count = 0;
    bool more = true;
    while (more && count < enough) {
        more = finder.FindNextFile();
        if (!finder.IsDots()) ++count;
    }
    return count;
}

// Sets up the scan of the folder a listing pattern names; false when the folder
// cannot be placed in the tree or mapped to the host.
bool PrepareListing(OVTree& t, FileScanState& s, std::string_view pattern, int* folderDepth,
                    ParentRef* parent) {
    const std::string_view folder = FolderOfPattern(pattern);
    if (folder.empty()) return false;
    const int depth = OVTree::OVFindDepth(CString(folder));
    if (depth + 1 >= OV_MAX_DEPTH) {
        LogTooDeep(t, folder);
        return false;
    }
    *parent = ParentAt(t, depth + 1);
    if (!parent->valid()) return false;
    if (!ResolveFolder(s, folder, &s.hostPath)) return false;
    s.winPath.assign(folder);
    *folderDepth = depth;
    return true;
}

}  // namespace

void OVTree::OVCreateDriveTree() {
    ScanSession session(*this);
    FileScanState& s = session.state();
    const platform::DriveTable& drives = Drives(s);
    const DWORD mask = drives.logicalDriveMask();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if ((mask & (DWORD{1} << (letter - 'A'))) == 0) continue;
        const platform::DriveEntry* drive = drives.find(letter);
        // Only fixed drives are taken; removable, network, CD and RAM drives
        // change under the machine's feet. A and B have no volume slot.
        if (drive == nullptr || drive->type != DRIVE_FIXED || letter < 'C') continue;
        if (!OVAddVolume(letter)) continue;
        const char pattern[] = {letter, ':', '\\', '*', '.', '*', '\0'};
        OVCreateListing(pattern);
    }
}

int OVTree::OVAddVolume(char drive) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    const int slot = letter - 'C';
    if (slot < 0 || slot >= OV_VOLUME_SLOTS) return 0;
    if (m_root.volumes[slot] != nullptr) OVReleaseVolume(slot);
    ScanSession session(*this);
    auto* volume = new OVVolume_s;
    volume->ordinal = ++m_oid[1];
    OVInitOidArray(1);
    volume->driveLetter = letter;
    volume->root = &m_root;
    volume->unavailable = CountRootEntries(session.state(), letter, 2) < 2 ? 1 : 0;
    m_root.volumes[slot] = volume;
    m_curVolume = volume;
    return 1;
}

void OVTree::OVCreateListing(CString pattern) {
    ScanSession session(*this);
    FileScanState& s = session.state();
    int folderDepth = 0;
    ParentRef parent;
    if (!PrepareListing(*this, s, pattern, &folderDepth, &parent)) return;
    ListFirst(*this, s, folderDepth, parent);
}

OVNode_s* OVTree::OVAddFile(CString path, CFileFind* entry) {
    if (entry == nullptr) return nullptr;
    const int depth = OVFindDepth(path);
    const ParentRef parent = ParentAt(*this, depth);
    if (!parent.valid()) return nullptr;
    return AddFirst(*this, depth, parent, LastComponent(path), *entry);
}

OVNode_s* OVTree::OVAddFile(CString path, CFileFind* entry, int) {
    if (entry == nullptr) return nullptr;
    const int depth = OVFindDepth(path);
    const ParentRef parent = ParentAt(*this, depth);
    if (!parent.valid()) return nullptr;
    return AddLater(*this, depth, parent, LastComponent(path), *entry);
}

OVFileInfo_s* OVTree::OVCreateFileInfo(CFileFind* entry) {
    if (entry == nullptr) return nullptr;
    auto* state = new OVFileInfo_s;
    FillState(state, *entry, m_root.currentInstance);
    return state;
}

OVFileInfo_s* OVTree::OVCreateFileInfo(OVNode_s*, int changeType) {
    // A deletion carries no properties: only when and in which instance.
    auto* state = new OVFileInfo_s;
    state->instance = m_root.currentInstance;
    state->changeType = changeType;
    state->recorded = CTime::GetCurrentTime();
    return state;
}

void OVTree::OVLinkFilePtr(OVNode_s* node) {
    if (node == nullptr) return;
    const ParentRef parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return;
    LinkAtTail(*this, m_depth, parent, node);
}

void OVTree::OVLinkFileInfo(OVNode_s* node, OVFileInfo_s* state) {
    if (node == nullptr || state == nullptr) return;
    if (OVFileInfo_s* last = HistoryTail(node->history)) {
        last->next = state;
    } else {
        node->history = state;
    }
}

void OVTree::OVSetInfoFileFlag(OVFileInfo_s* state, int changeType) {
    if (state != nullptr) state->changeType = changeType;
}

int OVTree::OVFindDepth(const CString& path) {
    if (path.empty()) return 0;
    return 1 + static_cast<int>(std::count(path.begin(), path.end(), '\\'));
}

int OVTree::OVUpdateSnapShot(CString pattern) {
    ScanSession session(*this);
    FileScanState& s = session.state();
    int folderDepth = 0;
    ParentRef parent;
    if (!PrepareListing(*this, s, pattern, &folderDepth, &parent)) return 1;
    ListUpdate(*this, s, folderDepth, parent);
    return 1;
}

OVNode_s* OVTree::OVFindAndUpdate(CString path, CFileFind* entry) {
    if (entry == nullptr) return nullptr;
    const int depth = OVFindDepth(path);
    const ParentRef parent = ParentAt(*this, depth);
    if (!parent.valid()) return nullptr;
    const bool passes = OVNotFiltered(path) != 0;
    return Merge(*this, depth, parent, LastComponent(path), passes, *entry);
}

int OVTree::OVCompareInfo(OVFileInfo_s* fresh, OVFileInfo_s* history) {
    if (fresh == nullptr) return 1;
    OVFileInfo_s* last = HistoryTail(history);
    // Without a stored state there is nothing to append to; the caller links
    // the state itself.
    if (last == nullptr) return 0;
    if (SameState(*fresh, *last)) return 1;
    fresh->instance = m_root.currentInstance;
    fresh->next = nullptr;
    last->next = fresh;
    return 0;
}

OVNode_s* OVTree::OVGetFilePtr(CString name) {
    const ParentRef parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return nullptr;
    OVNode_s* found = nullptr;
    if (FileScanLevel* level = ActiveLevel(*this, m_depth, parent); level != nullptr && level->indexed) {
        if (const FileScanLevel::Entry* entry = level->find(name)) found = entry->cell->node;
    } else {
        found = ChildNamed(*parent.head(), name);
    }
    if (found != nullptr) m_fileAtDepth[m_depth] = found;
    return found;
}

OVNode_s* OVTree::OVGetFilePtr(OVVolume_s* volume) {
    if (volume == nullptr) return nullptr;
    return ChildWithOrdinal(volume->children, m_oid[2]);
}

OVNode_s* OVTree::OVGetFilePtr(OVNode_s* node, int level) {
    if (node == nullptr || level < 0 || level >= OV_MAX_DEPTH) return nullptr;
    return ChildWithOrdinal(node->children, m_oid[level]);
}

int OVTree::OVTotalInst() {
    const ParentRef parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return 0;
    int count = 0;
    for (const OVFilePtr_s* cell = *parent.head(); cell != nullptr; cell = cell->next) ++count;
    return count;
}

int OVTree::OVHighestInst() {
    const ParentRef parent = ParentAt(*this, m_depth);
    if (!parent.valid()) return 0;
    return HighestOrdinal(*this, m_depth, parent);
}

void OVTree::OVUpdateAllVolumes() {
    ScanSession session(*this);
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
        OVVolume_s* volume = m_root.volumes[slot];
        if (volume == nullptr) continue;
        const char letter = static_cast<char>('C' + slot);
        // A drive that shows nothing, or a single entry, is taken as not there
        // (unplugged, unmounted): its nodes stay as they are rather than be
        // marked deleted.
        if (CountRootEntries(session.state(), letter, 2) < 2) {
            volume->unavailable = 1;
            continue;
        }
        volume->unavailable = 0;
        m_curVolume = volume;
        const char pattern[] = {letter, ':', '\\', '*', '.', '*', '\0'};
        OVUpdateSnapShot(pattern);
    }
}
