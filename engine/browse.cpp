// The read side a browsing front end walks: the snapshot list, the change view
// (only what differs between the compare pair) and the full view level by
// level, the two states of a file or folder, the values of a key, the root ids
// and the name of what a running scan is in.
//
// Every listing copies one level: the counts it shows were computed by the
// compare phase, so no listing walks a subtree. Identifiers come from outside
// and are checked whole (checkedOid) before anything is resolved.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/browse_fill.h"
#include "engine/ovtree.h"
#include "engine/scan_level.h"
#include "platform/files.h"
#include "protocol/byte_codec.h"

namespace {

// Identifier texts longer than this are refused before any piece is parsed; a text of exactly 200
// characters is still parsed.
constexpr std::size_t kOidTextMax = 200;  // longest identifier text looked at
// Every date handed out is formatted with this pattern: the snapshot list, the state dates and the
// value dates.
constexpr const char* kDateFormat = "%B %d, %Y %H:%M";
constexpr int kListedRoots = 3;           // root types 1 to 3 are the ones captured
// Size of the record read from the computer information file; the whole record must be read,
// though only its first four bytes become the root id.
constexpr std::size_t kComputerInfoRecord = 332;

// Indexed by root type minus one, in the same order as kRootObjectTypes, so slot 0 pairs the
// HKEY_USERS name with OV_OBJ_HKU.
const char* const kChangeViewRootNames[OV_REGROOT_SLOTS] = {
    "REGISTRY: HKEY_USERS", "REGISTRY: HKEY_LOCAL_MACHINE", "REGISTRY: HKEY_CURRENT_CONFIG",
    "REGISTRY: HKEY_CURRENT_USER", "REGISTRY: HKEY_CLASSES_ROOT"};
const std::uint8_t kRootObjectTypes[OV_REGROOT_SLOTS] = {OV_OBJ_HKU, OV_OBJ_HKLM, OV_OBJ_HKCC, OV_OBJ_HKCU,
                                                        OV_OBJ_HKCR};

// Appends records at the tail of a list that is handed out whole.
class RecordList {
public:
    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    // The destructor frees whatever was appended but not released, so a listing abandoned midway,
    // for example by an exception from new, leaks nothing.
    ~RecordList() { OVReleaseObjectInfo(head_); }

    // A null record is dropped, which is how ItemRecord's refusal of an over-long identifier
    // becomes an omitted entry. tail_ always points at the next field of the last record, or at
    // head_ when the list is empty, so appending takes constant time.
    void append(OVobjectInfo_s* r) {
        if (r == nullptr) return;
        *tail_ = r;
        tail_ = &r->next;
    }
    // Hands the list to the caller and resets to empty, so the destructor then frees nothing; the
    // caller frees the list with OVReleaseObjectInfo.
    OVobjectInfo_s* release() {
        OVobjectInfo_s* out = head_;
        head_ = nullptr;
        tail_ = &head_;
        return out;
    }

private:
    OVobjectInfo_s* head_ = nullptr;
    OVobjectInfo_s** tail_ = &head_;
};

// Allocates with new[] so that the release functions can free the text with delete[]; an empty
// view yields a one-byte string holding only the terminator.
char* NewText(std::string_view text) {
    auto* out = new char[text.size() + 1];
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// An empty piece counts as not all digits, so identifiers with "..", a leading dot or a trailing
// dot are refused.
bool AllDigits(std::string_view piece) {
    if (piece.empty()) return false;
    for (const char c : piece) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The time of an instance's change record, or null when there is none.
const ovChangeRecord_s* RecordOf(const ovChangeRecord_s* list, int instance) {
    // The first record with that instance wins; a list with no such instance gives null.
    for (; list != nullptr; list = list->next) {
        if (list->instance == instance) return list;
    }
    return nullptr;
}

template <std::size_t N>
void PutDate(char (&field)[N], const CTime& time) {
    // The field size N reaches PutText, which cuts the formatted text at a character boundary so
    // the terminator fits.
    browse::PutText(field, time.Format(kDateFormat));
}

// The state a history had at the start of the compare pair: the state of
// instance `from`, else the newest one older than it, else (for an item that
// appeared inside the pair) the first one newer; null when every state is
// older, which the design takes as "no start".
template <class State>
State* StartState(State* history, int from) {
    // Expects the history sorted by ascending instance, since the loop stops at the first newer
    // state. Example with states 2, 4 and 7: from 4 gives 4; from 5 keeps 4 as older, meets 7 and
    // returns 4; from 1 meets 2 with nothing older and returns 2; from 9 never meets a newer state
    // and gives null.
    State* older = nullptr;
    for (State* s = history; s != nullptr; s = s->next) {
        if (s->instance == from) return s;
        if (s->instance < from) {
            older = s;
        } else {
            return older != nullptr ? older : s;
        }
    }
    return nullptr;
}

// The old version text is freed before being replaced, so a record can be filled more than once; a
// fresh record holds null there, which delete[] accepts.
void FillState(OVobjectchangeInfo_s* r, const OVFileInfo_s* s) {
    r->size = s->size;
    delete[] r->version;
    r->version = NewText(s->version.view());
    PutDate(r->modified, s->modified);
    PutDate(r->created, s->created);
    PutDate(r->accessed, s->accessed);
    r->readOnly = s->readOnly;
    r->hidden = s->hidden;
    r->compressed = s->compressed;
    r->system = s->system;
    r->directory = s->directory;
    r->archive = s->archive;
    r->temporary = s->temporary;
    r->normal = s->normal;
}

template <class Cell>
auto ResolveBelow(Cell* top, const int (&oid)[OV_MAX_DEPTH], int components) -> decltype(CellItem(top)) {
    // oid[0] is the root id and oid[1] the volume or registry root, so the walk starts at
    // component 2 under top. Example: for 1234.5.3.8 with 4 components it takes the child with
    // ordinal 3, then that child's child with ordinal 8; any missing ordinal gives null.
    auto* item = ChildWithOrdinal(top, oid[2]);
    for (int k = 3; k < components && item != nullptr; ++k) item = ChildWithOrdinal(item->children, oid[k]);
    return item;
}

template <class Cell>
OVobjectInfo_s* ListLevel(Cell* list, const std::string& parentOid, OV_GETOBJ_CHOICE choice) {
    RecordList out;
    // One buffer is reused: for each child it is cut back to the parent text and the child's
    // ordinal is appended, so parent "1234.5" and ordinal 7 give "1234.5.7".
    std::string oid = parentOid;
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        const auto* item = CellItem(cell);
        // Cells without an item are skipped.
        if (item == nullptr) continue;
        // In the change view only items with a mark of their own or below are listed; the full
        // view lists every item.
        if (choice == OV_GETOBJ_CHANGED && !browse::ShowsChange(item)) continue;
        oid.resize(parentOid.size());
        oid += '.';
        oid += std::to_string(item->ordinal);
        out.append(browse::ItemRecord(item, oid));
    }
    return out.release();
}

}  // namespace

// ---------------------------------------------------------------- release

void OVReleaseObjectInfo(OVobjectInfo_s* list) {
    // The next pointer is read before the record is freed, so the walk never touches a freed
    // record.
    while (list != nullptr) {
        OVobjectInfo_s* next = list->next;
        delete list;
        list = next;
    }
}

void OVReleaseObjectChangeInfo(OVobjectchangeInfo_s* list) {
    while (list != nullptr) {
        OVobjectchangeInfo_s* next = list->next;
        // The version text is freed with delete[] because NewText allocated it; null is allowed.
        delete[] list->version;
        delete list;
        list = next;
    }
}

void OVReleaseRegChangeInfo(OVRegChangeInfo_s* list) {
    while (list != nullptr) {
        OVRegChangeInfo_s* next = list->next;
        // Each of the three texts may be null, which delete[] accepts.
        delete[] list->valueName;
        delete[] list->oldData;
        delete[] list->newData;
        delete list;
        list = next;
    }
}

void OVReleaseChangeList(OVChangeList_s* list) {
    while (list != nullptr) {
        OVChangeList_s* next = list->next;
        delete list;
        list = next;
    }
}

// ---------------------------------------------------------------- identifiers

int OVTree::checkedOid(const CString& oid) {
    // m_oid is reset to the bare root before parsing, so a refused identifier leaves only the root
    // id in it.
    m_oid[0] = m_root.rootId;
    for (int i = 1; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;
    if (oid.empty() || oid.size() > kOidTextMax) return 0;
    // Pieces are parsed into a local array and copied into m_oid only once the whole text is
    // accepted, so a failure never leaves a partly written identifier.
    int parsed[OV_MAX_DEPTH] = {};
    int count = 0;
    std::size_t at = 0;
    const std::string_view text(oid);
    for (;;) {
        std::size_t end = text.find('.', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(at, end - at);
        // A text with more than OV_MAX_DEPTH pieces is refused before the extra piece is parsed,
        // so parsed never overflows.
        if (count == OV_MAX_DEPTH) return 0;
        if (count == 0) {
            // Identifiers of another machine's tree name nothing here.
            if (piece != std::to_string(m_root.rootId)) return 0;
            parsed[count++] = m_root.rootId;
        } else {
            // Ordinals are positive decimals without leading zeros, so that one
            // object has exactly one identifier text.
            if (!AllDigits(piece) || piece.size() > 10 || piece[0] == '0') return 0;
            // A limit of ten digits keeps stoll within range; values above INT_MAX, such as
            // 4294967296, are then refused.
            const long long value = std::stoll(std::string(piece));
            if (value > INT_MAX) return 0;
            parsed[count++] = static_cast<int>(value);
        }
        if (end == text.size()) break;
        at = end + 1;
    }
    // Returns the number of components, for example 3 for "1234.5.7" when the root id is 1234, or
    // 0 when the text is refused.
    for (int i = 0; i < count; ++i) m_oid[i] = parsed[i];
    return count;
}

// ---------------------------------------------------------------- snapshot list

OVChangeList_s* OVTree::OVGetChangeList() {
    OVChangeList_s* head = nullptr;
    OVChangeList_s** tail = &head;
    for (const ovChangeRecord_s* c = m_root.changeRecords; c != nullptr; c = c->next) {
        // Snapshots are listed in the order of the change records.
        auto* r = new OVChangeList_s;
        r->instance = c->instance;
        const CString date = c->time.Format(kDateFormat);
        // The date is cut at a UTF-8 boundary to at most OV_LIST_DATE_MAX bytes; the zero-filled
        // field of OV_LIST_DATE_FIELD bytes then still ends in a terminator.
        const std::size_t n = codec::Utf8PrefixLength(date, OV_LIST_DATE_MAX);
        std::memcpy(r->snapDate, date.data(), n);
        *tail = r;
        tail = &r->next;
    }
    return head;
}

// ---------------------------------------------------------------- levels

OVobjectInfo_s* OVTree::makeObjectInfoList(OVFilePtr_s* list, const std::string& parentOid, OV_GETOBJ_CHOICE choice) {
    return ListLevel(list, parentOid, choice);
}

OVobjectInfo_s* OVTree::makeObjectInfoList(OVRegPtr_s* list, const std::string& parentOid, OV_GETOBJ_CHOICE choice) {
    return ListLevel(list, parentOid, choice);
}

OVobjectInfo_s* OVTree::OVGetNextLevel() { return OVGetNextLevel(CString()); }

OVobjectInfo_s* OVTree::OVGetNextLevel(CString oid) {
    // View mode 1 marks the change view; the single-snapshot path below switches it to 2.
    m_viewMode = 1;
    m_oid[0] = m_root.rootId;
    for (int i = 1; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;
    int records = 0;
    // Counting stops at two, since only whether a second snapshot exists matters.
    for (const ovChangeRecord_s* c = m_root.changeRecords; c != nullptr && records < 2; c = c->next) ++records;
    // One snapshot has nothing to compare with: the change view is the full view.
    if (records < 2) return OVFVGetNextLevel(oid);
    if (oid.empty()) return changeViewRootLevel();
    const int n = checkedOid(oid);
    // A bare root id, which has one component, names no listable level here and gives null, as
    // does a refused identifier.
    return n >= 2 ? deeperLevel(n, false) : nullptr;
}

OVobjectInfo_s* OVTree::OVFVGetNextLevel() { return OVFVGetNextLevel(CString()); }

OVobjectInfo_s* OVTree::OVFVGetNextLevel(CString oid) {
    m_viewMode = 2;
    m_oid[0] = m_root.rootId;
    for (int i = 1; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;
    // An empty identifier lists the volumes and registry roots.
    if (oid.empty()) return fullViewRootLevel();
    const int n = checkedOid(oid);
    if (n < 2) return nullptr;
    // Before the level right under a volume or registry root is listed, every registry tree held
    // is released; deeperLevel then gets the root it needs through fullViewRegRoot.
    if (n == 2) {
        for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);
    }
    return deeperLevel(n, true);
}

OVobjectInfo_s* OVTree::changeViewRootLevel() {
    // The change view is prepared before any count is read from the volumes and roots.
    OVInitializeChangeView();
    RecordList out;
    const std::string rootText = std::to_string(m_root.rootId);
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
        const OVVolume_s* v = m_root.volumes[slot];
        // The ordinal of each slot is kept in m_volumeIds, with 0 for an empty slot.
        m_volumeIds[slot] = v != nullptr ? v->ordinal : 0;
        if (v == nullptr) continue;
        auto* r = new OVobjectInfo_s;
        browse::PutText(r->oid, rootText + "." + std::to_string(v->ordinal));
        r->name[0] = v->driveLetter;
        r->objectType = OV_OBJ_VOLUME;
        r->total = v->total;
        r->changed = v->changed;
        r->added = v->added;
        r->deleted = v->deleted;
        r->nextLevelTotal = OVGetNextLevelTotal(v->children);
        r->nextLevelChanged = OVGetNextLevelChange(v->children);
        out.append(r);
    }
    // Root types above kListedRoots are recorded as 0 and never listed.
    for (int type = 1; type <= OV_REGROOT_SLOTS; ++type) {
        const OVRegRoot_s* root = type <= kListedRoots ? m_root.regRoots[type - 1] : nullptr;
        m_regRootIds[type - 1] = root != nullptr ? root->ordinal : 0;
        if (root == nullptr) continue;
        auto* r = new OVobjectInfo_s;
        browse::PutText(r->oid, rootText + "." + std::to_string(root->ordinal));
        // Names and object types are both indexed by type minus one.
        browse::PutText(r->name, kChangeViewRootNames[type - 1]);
        r->objectType = kRootObjectTypes[type - 1];
        r->total = root->total;
        r->changed = root->changed;
        r->added = root->added;
        r->deleted = root->deleted;
        r->nextLevelTotal = OVGetNextLevelTotal(root->children);
        r->nextLevelChanged = OVGetNextLevelChange(root->children);
        out.append(r);
    }
    return out.release();
}

OVobjectInfo_s* OVTree::fullViewRootLevel() {
    // Every tree is released first, so the store named by the root id is read afresh.
    OVReleaseFileTree();
    for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);
    if (OVOpenFile(CString(std::to_string(m_root.rootId))) != 0 && OVReadTree() != 0) {
        // Marks and report counts of the pair in force, for the levels below
        // when the tree stays in memory.
        OVSetRptFlags();
        OVPropagateRptFlags();
        OVGetFileRptChangeCount();
    }
    // m_oid is set back to the bare root after reading, before the level is built.
    m_oid[0] = m_root.rootId;
    for (int i = 1; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;

    RecordList out;
    const std::string rootText = std::to_string(m_root.rootId);
    for (int slot = 0; slot < OV_VOLUME_SLOTS; ++slot) {
        const OVVolume_s* v = m_root.volumes[slot];
        m_volumeIds[slot] = v != nullptr ? v->ordinal : 0;
        if (v == nullptr) continue;
        // Full view counts come from the root's stored per-slot counts rather than from the volume
        // itself.
        const OVRootCount_s& c = m_root.volumeCounts[slot];
        auto* r = new OVobjectInfo_s;
        browse::PutText(r->oid, rootText + "." + std::to_string(v->ordinal));
        r->name[0] = v->driveLetter;
        r->objectType = OV_OBJ_VOLUME;
        r->total = c.total;
        r->nextLevelTotal = c.topTotal;
        r->changed = c.changed;
        r->nextLevelChanged = c.topChanged;
        r->added = c.added;
        r->deleted = c.deleted;
        // A volume counts as changed when it has change bits or its stored flag is set.
        r->changeCode = v->changeBits != 0 || v->storedFlag != 0 ? OV_CODE_CHANGED : OV_CODE_UNCHANGED;
        out.append(r);
    }
    for (int type = 1; type <= OV_REGROOT_SLOTS; ++type) {
        // Each root id starts at 0, so a root that is still missing after its header read stays
        // unlisted.
        m_regRootIds[type - 1] = 0;
        if (type > kListedRoots) continue;
        if (m_root.regRoots[type - 1] == nullptr) {
            // Only the root's header is read; its keys are read when it is opened.
            OVReleaseFileTree();
            for (int rootType = 1; rootType <= OV_REGROOT_SLOTS; ++rootType) OVReleaseRegTree(rootType);
            OVReadRegTreeHeader(type, false);
        }
        const OVRegRoot_s* root = m_root.regRoots[type - 1];
        if (root == nullptr) continue;
        m_regRootIds[type - 1] = root->ordinal;
        const OVRootCount_s& c = m_root.regRootCounts[type - 1];
        auto* r = new OVobjectInfo_s;
        browse::PutText(r->oid, rootText + "." + std::to_string(root->ordinal));
        browse::PutText(r->name, RegRootName(type));
        r->objectType = kRootObjectTypes[type - 1];
        r->total = c.total;
        r->nextLevelTotal = c.topTotal;
        r->changed = c.changed;
        r->nextLevelChanged = c.topChanged;
        r->added = c.added;
        r->deleted = c.deleted;
        r->changeCode = root->changeBits != 0 || root->deletionsFlag != 0 ? OV_CODE_CHANGED : OV_CODE_UNCHANGED;
        out.append(r);
    }
    return out.release();
}

OVRegRoot_s* OVTree::fullViewRegRoot(int rootType) {
    // Only the captured root types 1 to 3 have a tree; any other type gives null.
    if (rootType < 1 || rootType > kListedRoots) return nullptr;
    OVRegRoot_s* root = m_root.regRoots[rootType - 1];
    // A root already held with its keys is used as it is.
    if (root != nullptr && root->children != nullptr) return root;
    if (m_regRootIds[rootType - 1] == 0) {
        // Not listed yet: its header says which ordinal it has.
        if (OVReadRegTreeHeader(rootType, false) == 0 || m_root.regRoots[rootType - 1] == nullptr) return nullptr;
        m_regRootIds[rootType - 1] = m_root.regRoots[rootType - 1]->ordinal;
    }
    // A root held with its header only (or without keys) is read whole; one
    // tree at a time stays in memory.
    OVReleaseFileTree();
    for (int type = 1; type <= OV_REGROOT_SLOTS; ++type) OVReleaseRegTree(type);
    // OVGetRegRootPtr is called with component 1 set to this root's ordinal, and the caller's
    // component is put back afterwards, so m_oid still names what the caller parsed.
    const int saved = m_oid[1];
    m_oid[1] = m_regRootIds[rootType - 1];
    root = OVGetRegRootPtr();
    m_oid[1] = saved;
    return root;
}

OVobjectInfo_s* OVTree::deeperLevel(int components, bool fullView) {
    // The parent text is rebuilt from m_oid rather than taken from the caller, so it is always in
    // the one accepted form.
    std::string parent = std::to_string(m_oid[0]);
    for (int i = 1; i < components; ++i) {
        parent += '.';
        parent += std::to_string(m_oid[i]);
    }
    const OV_GETOBJ_CHOICE choice = fullView ? OV_GETOBJ_ALL : OV_GETOBJ_CHANGED;

    // When OVFileInstance gives nonzero, the identifier is resolved under a volume; otherwise it
    // is resolved under a registry root of the type OVOidGetRegType gives.
    if (OVFileInstance() != 0) {
        OVVolume_s* volume = fullView ? OVGetVolumePtr() : OVCVGetVolumePtr();
        if (volume == nullptr) return nullptr;
        // Two components name the volume itself, whose children are listed directly.
        if (components == 2) return makeObjectInfoList(volume->children, parent, choice);
        OVNode_s* node = ResolveBelow(volume->children, m_oid, components);
        return node != nullptr ? makeObjectInfoList(node->children, parent, choice) : nullptr;
    }
    const int rootType = OVOidGetRegType();
    OVRegRoot_s* root = nullptr;
    if (fullView) {
        root = fullViewRegRoot(rootType);
    } else if (rootType > 0) {
        root = OVCVGetRegRootPtr();
    }
    // The held root must carry the ordinal of component 1; a different one gives null rather than
    // a listing of another root's keys.
    if (root == nullptr || root->ordinal != m_oid[1]) return nullptr;
    if (components == 2) return makeObjectInfoList(root->children, parent, choice);
    OVRegKey_s* key = ResolveBelow(root->children, m_oid, components);
    return key != nullptr ? makeObjectInfoList(key->children, parent, choice) : nullptr;
}

// ---------------------------------------------------------------- details

OVFileInfo_s* OVTree::OVGetStartFileInfo(OVNode_s* node) {
    // Uses m_compareFrom, the first instance of the compare pair.
    return node != nullptr ? StartState(node->history, m_compareFrom) : nullptr;
}

OVRegValueInfo_s* OVTree::OVGetStartKeyValueInfo(OVValuePtr_s* value) {
    return value != nullptr ? StartState(value->history, m_compareFrom) : nullptr;
}

OVRegValueInfo_s* OVTree::OVGetLastKeyValueInfo(OVValuePtr_s* value) {
    return value != nullptr ? OVGetLastValueInfoP(value->history) : nullptr;
}

OVobjectchangeInfo_s* OVTree::OVGetFileInfo(CString oid) {
    const int n = checkedOid(oid);
    // At least three components are needed, because volumes and roots have no states of their own.
    if (n < 3) return nullptr;
    // The ordinal of a registry root names no volume, even if a volume of the
    // store happens to carry the same number.
    if (OVFileInstance() == 0 && OVOidGetRegType() > 0) return nullptr;
    OVNode_s* node = OVGetFileNodePtr(oid);
    OVFileInfo_s* last = OVGetLastInfo(node);
    // An item with no last state gives no records at all.
    if (last == nullptr) return nullptr;
    OVFileInfo_s* start = OVGetStartFileInfo(node);

    // The chain is always two records: the start state, then the newest state.
    auto* first = new OVobjectchangeInfo_s;
    auto* second = new OVobjectchangeInfo_s;
    first->next = second;
    if (start != nullptr) {
        const ovChangeRecord_s* c = RecordOf(m_root.changeRecords, start->instance);
        // A start state without a matching change record gets the date of CTime(0).
        PutDate(first->snapDate, c != nullptr ? c->time : CTime(0));
        FillState(first, start);
    } else {
        // Without a start state the first record keeps its zeroed fields and an empty date, and
        // gets only an empty version text, since a handed-out version is never null.
        first->version = NewText("");
    }
    if (const ovChangeRecord_s* c = RecordOf(m_root.changeRecords, last->instance)) {
        PutDate(second->snapDate, c->time);
    } else {
        // Without a record for the last instance, the newest state shows the start's date.
        std::memcpy(second->snapDate, first->snapDate, sizeof second->snapDate);
    }
    // A deleted item's newest state carries only its date and an empty version.
    if (last->changeType == OV_DELETED) {
        second->version = NewText("");
    } else {
        FillState(second, last);
    }
    return first;
}

OVRegChangeInfo_s* OVTree::OVFillRegChangeInfo(OVRegValueInfo_s* last) {
    if (last == nullptr) return nullptr;
    auto* r = new OVRegChangeInfo_s;
    // Without a change record for the instance, the date stays empty.
    if (const ovChangeRecord_s* c = RecordOf(m_root.changeRecords, last->instance)) PutDate(r->snapDate, c->time);
    r->changeCode = OV_CODE_UNCHANGED;
    r->valueType = last->valueType;
    std::size_t nameLength = 0;
    // The name is not assumed to be terminated: strnlen stops at nameLength bytes or at the first
    // zero byte, whichever comes first.
    if (last->name != nullptr && last->nameLength > 0) {
        nameLength = ::strnlen(last->name, static_cast<std::size_t>(last->nameLength));
    }
    r->valueName = NewText(std::string_view(last->name != nullptr ? last->name : "", nameLength));
    // By default a value is reported unchanged, with its newest data as the old text and an empty
    // new text; OVGetRegKeyInfo replaces both when it finds a change.
    r->oldData = OVGetStringValueData(last);
    r->newData = NewText("");
    return r;
}

OVRegChangeInfo_s* OVTree::OVGetRegKeyInfo(CString oid) {
    const int n = checkedOid(oid);
    if (n < 3) return nullptr;
    const int rootType = OVOidGetRegType();
    if (rootType < 1) return nullptr;
    // In the full view the registry root must be read before its keys can be resolved.
    if (m_viewMode == 2 && fullViewRegRoot(rootType) == nullptr) return nullptr;
    OVRegKey_s* key = OVOIDGetRegKeyPtr(oid);
    if (key == nullptr) return nullptr;

    OVRegChangeInfo_s* head = nullptr;
    OVRegChangeInfo_s** tail = &head;
    for (OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
        OVRegValueInfo_s* start = OVGetStartKeyValueInfo(v);
        OVRegValueInfo_s* last = OVGetLastKeyValueInfo(v);
        OVRegChangeInfo_s* r = OVFillRegChangeInfo(last);
        // Values without a last state are left out.
        if (r == nullptr) continue;
        // Example with from 3: a single state at 3 gives start equal to last at or before 3, so
        // unchanged; states 3 and 6 give start 3 and last 6, so last's change type decides; a
        // single state at 6 gives start equal to last but after 3, so changed; states 1 and 2 give
        // no start and count as unchanged.
        const bool unchanged = start == nullptr || (start == last && start->instance <= m_compareFrom);
        if (!unchanged) {
            // Both default texts are freed first, so each case sets only the text it needs and the
            // other stays null.
            delete[] r->oldData;
            delete[] r->newData;
            r->oldData = nullptr;
            r->newData = nullptr;
            switch (last->changeType) {
                case OV_ADDED:
                    r->changeCode = OV_CODE_ADDED;
                    r->newData = OVGetStringValueData(last);
                    break;
                case OV_DELETED:
                    // The deletion state holds no data: its text is a blank.
                    r->changeCode = OV_CODE_DELETED;
                    r->oldData = OVGetStringValueData(last);
                    break;
                default:
                    r->changeCode = OV_CODE_CHANGED;
                    r->oldData = OVGetStringValueData(start);
                    r->newData = OVGetStringValueData(last);
                    break;
            }
        }
        *tail = r;
        tail = &r->next;
    }
    return head;
}

// ---------------------------------------------------------------- root ids, progress

int OVTree::OVGetRootID() {
    DWORD serial = 0;
    // Uses the serial number of the C: volume; a failed query gives 0, and the serial is returned
    // as an int.
    if (!platform::GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
    return static_cast<int>(serial);
}

int OVTree::OVGetRootID(char* /*unused*/) {
    // Reads the root id stored in the work folder's computer information file; any failure to
    // find, open or read the whole record gives 1.
    const std::string path = platform::HostPath(m_ctx.workDir + "\\OVComputerInfo.ov");
    if (path.empty()) return 1;
    FileHandle f{std::fopen(path.c_str(), "rb")};
    if (!f) return 1;
    std::uint8_t record[kComputerInfoRecord];
    if (std::fread(record, 1, sizeof record, f.get()) != sizeof record) return 1;
    // The id is the first four bytes of the record, decoded by codec::GetU32.
    return static_cast<int>(codec::GetU32(record));
}

void OVTree::OVFillRootInfo() {
    m_root.rootId = OVGetRootID(nullptr);
    m_root.computerName = m_ctx.targetComputerName;
    // Change records are released and the current instance is reset, so no snapshot is known until
    // they are read again.
    OVReleaseChangeRecords();
    m_root.currentInstance = 0;
}

void OVTree::OVGetCurrentProcessedObj(CString* out) {
    if (out == nullptr) return;
    // *out is left untouched whenever there is nothing to report.
    const int depth = m_depth;
    if (m_curRegRoot == nullptr) {
        // Outside the registry, depths below 3 report the drive letter of the current volume;
        // deeper depths report the name of the file held for that depth.
        if (depth < 3) {
            if (m_curVolume != nullptr) *out = CString(1, m_curVolume->driveLetter);
        } else if (depth <= OV_MAX_DEPTH && m_fileAtDepth[depth - 1] != nullptr) {
            *out = CString(m_fileAtDepth[depth - 1]->name.view());
        }
        return;
    }
    // In the registry, depth 1 reports no name; deeper depths report the name of the key held for
    // that depth.
    if (depth > 1 && depth <= OV_MAX_DEPTH && m_keyAtDepth[depth - 1] != nullptr &&
        m_keyAtDepth[depth - 1]->name != nullptr) {
        *out = CString(m_keyAtDepth[depth - 1]->name);
    }
}
