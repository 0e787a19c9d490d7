// The registry stores: one binary file per registry root and machine ("OVR" +
// root type + rootId + ".ov" in the working directory) holding the root's keys
// with every value's complete history, the change report written beside it
// ("RegChange" + root type + ".txt"), and the release of registry trees.
//
// Layout, little-endian, unused bytes zero, no header:
//   root record (24 bytes): ordinal, root type, changeBits, deletionsFlag,
//   total, number of top-level keys; then each top-level key depth first:
//   key record (56 bytes) and the name bytes (no terminator), the key's value
//   histories, then its subkeys. A value history is a count of states and the
//   states oldest first; a state is a 24-byte record, its name bytes (only on
//   the newest state of the history) and its data bytes.
//
// The same root trees are written back to back into one open file by the
// change-tree and undo writers ("continuing" mode). On its own, the writer
// never touches the store in place: it writes temporary files and renames the
// report, then the store, into place once everything was written and flushed.
// The reader trusts no count or length in the file: each is checked against
// what is left of it before anything is allocated, and a store that does not
// hold up is refused whole, with what was built of it freed.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ovtree.h"
#include "engine/registry_scan.h"
#include "engine/report_writer.h"
#include "engine/store_io.h"
#include "platform/files.h"

namespace {

// Root record.
constexpr std::size_t kRootSize = 24;
constexpr std::size_t kRootOrdinalAt = 0;
constexpr std::size_t kRootTypeAt = 4;
constexpr std::size_t kRootChangeBitsAt = 8;
constexpr std::size_t kRootDeletionsAt = 12;
constexpr std::size_t kRootTotalAt = 16;
constexpr std::size_t kRootKeyCountAt = 20;

// Key record.
constexpr std::size_t kKeySize = 56;
constexpr std::size_t kKeyOrdinalAt = 0;
constexpr std::size_t kKeyHasSubkeysAt = 4;
constexpr std::size_t kKeyNameLengthAt = 8;
constexpr std::size_t kKeyChangeBitsAt = 16;
constexpr std::size_t kKeyDeletedAt = 20;
constexpr std::size_t kKeyDeletedInstanceAt = 24;
constexpr std::size_t kKeyCreatedAt = 32;
constexpr std::size_t kKeyFreqChangedAt = 36;
constexpr std::size_t kKeyReportTypeAt = 40;
constexpr std::size_t kKeyTotalBelowAt = 44;
constexpr std::size_t kKeyValueCountAt = 48;
constexpr std::size_t kKeySubkeyCountAt = 52;

// Value state record.
constexpr std::size_t kStateSize = 24;
constexpr std::size_t kStateInstanceAt = 0;
constexpr std::size_t kStateChangeTypeAt = 4;
constexpr std::size_t kStateFreqChangedAt = 8;
constexpr std::size_t kStateTypeAt = 12;
constexpr std::size_t kStateNameLengthAt = 16;
constexpr std::size_t kStateDataLengthAt = 20;
constexpr std::size_t kHistoryCountSize = 4;

// Longest names a store can hold: a key name of 255 UTF-16 characters is at
// most 765 bytes of UTF-8, a value name of 16 383 characters 49 149 bytes.
constexpr std::int64_t kMaxKeyNameBytes = 1024;
constexpr std::int64_t kMaxValueNameBytes = 16383 * 3;

constexpr const char* kDamagedStore = "damaged registry store";
// The running key path may grow past 4096 characters before it stops.
constexpr std::size_t kKeyPathBuffer = 8192;

std::string StoreFileName(int rootType, int rootId) {
    return "OVR" + std::to_string(rootType) + std::to_string(rootId) + ".ov";
}

std::string ReportFileName(int rootType) { return "RegChange" + std::to_string(rootType) + ".txt"; }

bool ValidType(int rootType) { return rootType >= 1 && rootType <= OV_REGROOT_SLOTS; }

// The reader's scan state, made for the outermost read and dropped after it.
class ReadSession {
public:
    explicit ReadSession(EngineContext& ctx) : ctx_(ctx) {
        if (!ctx_.regScan) {
            ctx_.regScan.reset(new RegScanState);
            owner_ = true;
        }
    }
    ~ReadSession() {
        if (owner_) ctx_.regScan.reset();
    }
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;
    RegScanState& state() { return *ctx_.regScan; }

private:
    EngineContext& ctx_;
    bool owner_ = false;
};

void FreeHistory(OVRegValueInfo_s* history) {
    while (history != nullptr) {
        OVRegValueInfo_s* next = history->next;
        delete[] history->name;
        delete[] history->data;
        delete history;
        history = next;
    }
}

void FreeValueCells(OVValuePtr_s* cell) {
    while (cell != nullptr) {
        OVValuePtr_s* next = cell->next;
        FreeHistory(cell->history);
        delete cell;
        cell = next;
    }
}

bool HasNul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

}  // namespace

// ---------------------------------------------------------------- release

// A key's subkey list is spliced in front of the cells still pending, so the
// cells themselves serve as the work stack: no recursion, no allocation.
void ReleaseRegKeyCells(OVRegPtr_s* pending) {
    while (pending != nullptr) {
        OVRegPtr_s* cell = pending;
        pending = cell->next;
        OVRegKey_s* key = cell->key;
        delete cell;
        if (key == nullptr) continue;
        if (OVRegPtr_s* children = key->children) {
            OVRegPtr_s* last = children;
            while (last->next != nullptr) last = last->next;
            last->next = pending;
            pending = children;
        }
        FreeValueCells(key->values);
        delete[] key->name;
        delete key;
    }
}

void OVTree::OVDeleteRegKey(OVRegKey_s* key) {
    if (key == nullptr) return;
    for (OVRegKey_s*& atDepth : m_keyAtDepth) {
        if (atDepth == key) atDepth = nullptr;
    }
    OVRegPtr_s* children = key->children;
    FreeValueCells(key->values);
    delete[] key->name;
    delete key;
    ReleaseRegKeyCells(children);
}

void OVTree::OVDeleteValueLinkList(OVRegValueInfo_s* history) { FreeHistory(history); }

void OVTree::OVReleaseValueLinkList(OVValuePtr_s* values) { FreeValueCells(values); }

void OVTree::OVReleaseRegRoot(int rootType) {
    if (!ValidType(rootType)) return;
    OVRegRoot_s* root = m_root.regRoots[rootType - 1];
    m_regTreeLoaded[rootType - 1] = false;
    if (root == nullptr) return;
    m_root.regRoots[rootType - 1] = nullptr;
    if (m_curRegRoot == root) m_curRegRoot = nullptr;
    ReleaseRegKeyCells(root->children);
    delete root;
    // Whatever the per-depth table held may have been below this root.
    for (OVRegKey_s*& atDepth : m_keyAtDepth) atDepth = nullptr;
}

void OVTree::OVReleaseRegTree(int rootType) { OVReleaseRegRoot(rootType); }

// ---------------------------------------------------------------- writing

int OVTree::OVWriteRegTree(int rootType, bool continuing) {
    if (!ValidType(rootType)) return 0;
    OVInitRunningPtr();
    const CTime now = CTime::GetCurrentTime();

    if (!continuing) {
        switch (storeio::BeginWrite(m_ctx, storeio::InWorkDir(m_ctx, StoreFileName(rootType, m_root.rootId)),
                                    storeio::InWorkDir(m_ctx, ReportFileName(rootType)))) {
            case storeio::BeginResult::Started: break;
            case storeio::BeginResult::NoPath: return 0;
            case storeio::BeginResult::NoStore: OVSetStatus("cannot create the registry store"); return 0;
            case storeio::BeginResult::NoReport: OVSetStatus("cannot create the registry change report"); return 0;
        }
    } else if (!m_ctx.storeWriter) {
        return 0;
    }

    const bool headingOk = storeio::WriteReportHeading(m_ctx.reportFile.get(), now);

    OVRegRoot_s* root = m_root.regRoots[rootType - 1];
    if (root != nullptr) OVWriteRegRootRec(root);

    if (continuing) return m_ctx.storeWriteFailed ? 0 : 1;

    // Without a root there is no tree to store, and an empty file would only
    // stand in the place of the root's history.
    if (!storeio::EndWrite(m_ctx, headingOk, root != nullptr)) {
        OVSetStatus("cannot write the registry store");
        return 0;
    }
    return 1;
}

int OVTree::OVWriteRegRootRec(OVRegRoot_s* root) {
    if (root == nullptr) return 0;
    codec::ByteWriter record(kRootSize);
    record.i32(kRootOrdinalAt, root->ordinal);
    record.i32(kRootTypeAt, root->rootType);
    record.i32(kRootChangeBitsAt, root->changeBits);
    record.u8(kRootDeletionsAt, root->deletionsFlag);
    record.i32(kRootTotalAt, root->total);
    record.i32(kRootKeyCountAt, OVNoOfKeysInNextLevel(root->children));
    if (!storeio::Put(m_ctx, record)) return 0;

    ReportWriter report(m_ctx.reportFile.get());
    report.format("\nChange report for registry - %s\n", RegRootName(root->rootType));
    report.format("number of keys: %d\n", root->total);
    report.format("number of keys changed: %d\n", root->changed);
    report.format("number of keys deleted: %d\n", root->deleted);
    report.format("number of keys added: %d\n", root->added);
    report.write("---------------------------------\n");

    m_curRegRoot = root;
    m_ctx.writeDepth = 0;
    return OVKeyNodeWrite(root->children);
}

int OVTree::OVKeyNodeWrite(OVRegPtr_s* list) {
    return storeio::WriteLevel(
        m_ctx, list, m_keyAtDepth,
        [this](OVRegKey_s* key) { return OVNodeWrite(key) != 0 && OVKeyNodeWrite(key->children) != 0; },
        [this] { OVLogError("registry tree too deep to store\n"); });
}

int OVTree::OVNodeWrite(OVRegKey_s* key) {
    if (key == nullptr) return 0;
    const std::string_view name(key->name != nullptr ? key->name : "");
    int valueCount = 0;
    for (const OVValuePtr_s* v = key->values; v != nullptr; v = v->next) ++valueCount;

    codec::ByteWriter record(kKeySize + name.size());
    record.i32(kKeyOrdinalAt, key->ordinal);
    record.u8(kKeyHasSubkeysAt, key->hasSubkeys != 0 ? 1 : 0);
    record.i32(kKeyNameLengthAt, static_cast<std::int32_t>(name.size()));
    record.i32(kKeyChangeBitsAt, key->changeBits);
    record.u8(kKeyDeletedAt, key->deleted);
    record.i32(kKeyDeletedInstanceAt, key->deletedAt);
    record.i32(kKeyCreatedAt, key->createdAt);
    record.u8(kKeyFreqChangedAt, key->freqChanged);
    record.i32(kKeyReportTypeAt, key->reportChangeType);
    record.i32(kKeyTotalBelowAt, key->totalBelow);
    record.i32(kKeyValueCountAt, valueCount);
    record.i32(kKeySubkeyCountAt, OVNoOfKeysInNextLevel(key->children));
    record.bytes(kKeySize, name.data(), name.size());
    if (!storeio::Put(m_ctx, record)) return 0;
    for (OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
        codec::ByteWriter count(kHistoryCountSize);
        count.i32(0, OVCountValueInfo(v->history));
        if (!storeio::Put(m_ctx, count)) return 0;
        OVRegValueInfoWrite(v->history);
        if (m_ctx.storeWriteFailed) return 0;
    }

    if (!m_ctx.changeReportSwitch) return 1;
    const bool changed = (key->changeBits & 1) != 0;
    const bool deletedNow = key->deleted != 0 && key->deletedAt == m_root.currentInstance;
    if (!changed && key->added == 0 && !deletedNow) return 1;
    // Not cleared: the name is written with its terminator, and a cleared
    // buffer per reported key costs more than the rest of the key's write.
    char fullName[kKeyPathBuffer];
    fullName[0] = '\0';
    OVMakeFullKeyName(fullName);
    ReportWriter report(m_ctx.reportFile.get());
    if (changed) {
        report.write(fullName);
        report.write(" is changed\r\n ");
        for (OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
            OVRegValueInfo_s* newest = OVFindLastValueInfo(v->history);
            if (newest == nullptr || newest->instance != m_root.currentInstance) continue;
            if (newest->changeType == OV_CHANGED) {
                OVRegValueInfo_s* older = v->history;
                while (older != nullptr && older->next != newest) older = older->next;
                OVWriteChangeInfo(older, newest);
            } else if (newest->changeType == OV_ADDED) {
                OVWriteKeyAddInfo(newest);
            } else if (newest->changeType == OV_DELETED) {
                OVWriteKeyDeleteInfo(newest);
            }
        }
    }
    if (key->added != 0) {
        report.write(fullName);
        report.write(" is added\r\n ");
        for (OVValuePtr_s* v = key->values; v != nullptr; v = v->next) {
            if (OVRegValueInfo_s* newest = OVFindLastValueInfo(v->history)) OVWriteKeyAddInfo(newest);
        }
    }
    if (deletedNow) {
        report.write(fullName);
        report.write(" is deleted\r\n ");
    }
    return 1;
}

void OVTree::OVRegValueInfoWrite(OVRegValueInfo_s* history) {
    for (const OVRegValueInfo_s* s = history; s != nullptr; s = s->next) {
        // Only the newest state carries the value's name.
        const std::string_view name =
            s->next == nullptr && s->name != nullptr ? std::string_view(s->name) : std::string_view();
        const std::size_t dataLength =
            s->data != nullptr && s->dataLength > 0 ? static_cast<std::size_t>(s->dataLength) : 0;
        codec::ByteWriter record(kStateSize + name.size() + dataLength);
        record.i32(kStateInstanceAt, s->instance);
        record.i32(kStateChangeTypeAt, s->changeType);
        record.u8(kStateFreqChangedAt, s->freqChanged);
        record.i32(kStateTypeAt, s->valueType);
        record.i32(kStateNameLengthAt, static_cast<std::int32_t>(name.size()));
        record.i32(kStateDataLengthAt, static_cast<std::int32_t>(dataLength));
        record.bytes(kStateSize, name.data(), name.size());
        record.bytes(kStateSize + name.size(), s->data, dataLength);
        if (!storeio::Put(m_ctx, record)) return;
    }
}

int OVTree::OVNoOfKeysInNextLevel(OVRegPtr_s* list) { return storeio::ListLength(list); }

int OVTree::OVCountValueInfo(OVRegValueInfo_s* history) { return storeio::ListLength(history); }

// ---------------------------------------------------------------- reading

int OVTree::OVReadRegTree(int rootType, bool continuing) {
    if (!ValidType(rootType)) return 0;
    if (!continuing &&
        !storeio::OpenForRead(m_ctx, storeio::InWorkDir(m_ctx, StoreFileName(rootType, m_root.rootId)))) {
        return 0;
    }
    if (!m_ctx.storeReader) return 0;
    ReadSession session(m_ctx);
    OVReleaseRegRoot(rootType);
    bool ok = OVReadRegRootTree(rootType) != 0 && !m_ctx.storeReadFailed;
    // Bytes beyond the last key mean the counts do not describe this file.
    if (!continuing) {
        ok = ok && storeio::Left(m_ctx) == 0;
        storeio::CloseRead(m_ctx);
    }
    if (!ok) {
        OVReleaseRegRoot(rootType);
        m_ctx.storeReadFailed = true;
        OVSetStatus(kDamagedStore);
        return 0;
    }
    OVRegSetFilterFlag(rootType);
    m_regTreeLoaded[rootType - 1] = true;
    return 1;
}

int OVTree::OVReadRegTreeHeader(int rootType, bool continuing) {
    if (!ValidType(rootType)) return 0;
    if (!continuing &&
        !storeio::OpenForRead(m_ctx, storeio::InWorkDir(m_ctx, StoreFileName(rootType, m_root.rootId)))) {
        return 0;
    }
    ReadSession session(m_ctx);
    OVReleaseRegRoot(rootType);
    bool ok = storeio::Get(m_ctx, session.state().rootRecord, kRootSize) && OVAddRegRoot(rootType) != 0;
    if (!continuing) storeio::CloseRead(m_ctx);
    if (!ok) {
        OVReleaseRegRoot(rootType);
        m_ctx.storeReadFailed = true;
        OVSetStatus(kDamagedStore);
        return 0;
    }
    // A root read without its keys has none.
    m_curRegRoot->subkeyCount = 0;
    m_regTreeLoaded[rootType - 1] = true;
    return 1;
}

int OVTree::OVReadRegRootTree(int rootType) {
    ReadSession session(m_ctx);
    RegScanState& s = session.state();
    if (!storeio::Get(m_ctx, s.rootRecord, kRootSize) || OVAddRegRoot(rootType) == 0) return 0;
    m_depth = 0;
    return OVKeyNodeRead(m_curRegRoot->subkeyCount);
}

int OVTree::OVAddRegRoot(int rootType) {
    if (!ValidType(rootType) || !m_ctx.regScan) return 0;
    codec::ByteReader in(m_ctx.regScan->rootRecord, kRootSize);
    const int storedType = in.i32At(kRootTypeAt);
    const int count = in.i32At(kRootKeyCountAt);
    // Each top-level key needs at least its own record.
    if (storedType != rootType || !storeio::CanHold(m_ctx, count, kKeySize)) {
        m_ctx.storeReadFailed = true;
        return 0;
    }
    OVReleaseRegRoot(rootType);
    auto* root = new OVRegRoot_s;
    root->ordinal = in.i32At(kRootOrdinalAt);
    root->rootType = rootType;
    root->changeBits = in.i32At(kRootChangeBitsAt);
    root->deletionsFlag = in.u8At(kRootDeletionsAt);
    root->total = in.i32At(kRootTotalAt);
    root->subkeyCount = count;
    root->root = &m_root;
    m_root.regRoots[rootType - 1] = root;
    m_curRegRoot = root;
    m_depth = 0;
    return 1;
}

int OVTree::OVKeyNodeRead(int count) {
    ++m_depth;
    // The per-depth table has no entry for a key below its last one, so such a
    // key cannot be linked to its parent: the store is refused.
    bool ok = m_ctx.regScan && (count == 0 || m_depth < OV_MAX_DEPTH) && storeio::CanHold(m_ctx, count, kKeySize);
    RegScanLevel* level = nullptr;
    if (ok && count > 0) {
        level = &m_ctx.regScan->levels[m_depth];
        level->owner = m_depth < 2 ? static_cast<const void*>(m_curRegRoot) : m_keyAtDepth[m_depth - 1];
        level->head = nullptr;
        level->tail = nullptr;
        ok = level->owner != nullptr;
    }
    for (int i = 0; ok && i < count; ++i) {
        if (!storeio::Get(m_ctx, m_ctx.regScan->keyRecord, kKeySize)) {
            ok = false;
            break;
        }
        OVRegKey_s* key = OVAddRegKey();
        if (key == nullptr) {
            ok = false;
            break;
        }
        codec::ByteReader in(m_ctx.regScan->keyRecord, kKeySize);
        const int values = in.i32At(kKeyValueCountAt);
        const int subkeys = in.i32At(kKeySubkeyCountAt);
        OVValuePtr_s** valueTail = &key->values;
        for (int v = 0; ok && v < values; ++v) {
            OVRegValueInfo_s* history = OVReadValInfoLink();
            ok = !m_ctx.storeReadFailed;
            if (!ok || history == nullptr) continue;
            auto* cell = new OVValuePtr_s;
            cell->history = history;
            *valueTail = cell;
            valueTail = &cell->next;
        }
        if (ok && subkeys > 0) ok = OVKeyNodeRead(subkeys) != 0;
    }
    if (level != nullptr) {
        level->owner = nullptr;
        level->tail = nullptr;
    }
    --m_depth;
    if (!ok) m_ctx.storeReadFailed = true;
    return ok ? 1 : 0;
}

OVRegKey_s* OVTree::OVAddRegKey() {
    if (!m_ctx.regScan || m_depth < 1 || m_depth >= OV_MAX_DEPTH) return nullptr;
    codec::ByteReader in(m_ctx.regScan->keyRecord, kKeySize);
    const std::int64_t nameLength = in.i32At(kKeyNameLengthAt);
    const std::int64_t values = in.i32At(kKeyValueCountAt);
    const std::int64_t subkeys = in.i32At(kKeySubkeyCountAt);
    // The name follows; then each value history needs at least its count and
    // each subkey at least its record.
    if (nameLength < 1 || nameLength > kMaxKeyNameBytes || values < 0 || subkeys < 0 ||
        static_cast<std::uint64_t>(nameLength) + static_cast<std::uint64_t>(values) * kHistoryCountSize +
                static_cast<std::uint64_t>(subkeys) * kKeySize >
            storeio::Left(m_ctx)) {
        return nullptr;
    }
    char name[kMaxKeyNameBytes];
    if (!storeio::Get(m_ctx, reinterpret_cast<std::uint8_t*>(name), static_cast<std::size_t>(nameLength)) ||
        HasNul(std::string_view(name, static_cast<std::size_t>(nameLength)))) {
        return nullptr;
    }

    OVRegPtr_s** head = nullptr;
    void* parent = nullptr;
    short parentKind = 0;
    if (m_depth < 2) {
        if (m_curRegRoot == nullptr) return nullptr;
        head = &m_curRegRoot->children;
        parent = m_curRegRoot;
        parentKind = OV_PARENT_ROOT;
    } else {
        OVRegKey_s* up = m_keyAtDepth[m_depth - 1];
        if (up == nullptr) return nullptr;
        head = &up->children;
        parent = up;
        parentKind = OV_PARENT_NODE;
    }

    auto* key = new OVRegKey_s;
    key->ordinal = in.i32At(kKeyOrdinalAt);
    key->hasSubkeys = in.u8At(kKeyHasSubkeysAt) != 0 ? 1 : 0;
    key->name = new char[static_cast<std::size_t>(nameLength) + 1];
    std::memcpy(key->name, name, static_cast<std::size_t>(nameLength));
    key->name[nameLength] = '\0';
    key->changeBits = in.i32At(kKeyChangeBitsAt);
    key->deleted = in.u8At(kKeyDeletedAt);
    key->deletedAt = key->deleted != 0 ? in.i32At(kKeyDeletedInstanceAt) : 0;
    key->createdAt = in.i32At(kKeyCreatedAt);
    key->freqChanged = in.u8At(kKeyFreqChangedAt);
    key->reportChangeType = in.i32At(kKeyReportTypeAt);
    key->totalBelow = in.i32At(kKeyTotalBelowAt);
    key->subkeyCount = static_cast<int>(subkeys);
    key->parent = parent;
    key->parentKind = parentKind;
    auto* cell = new OVRegPtr_s;
    cell->key = key;

    // While a store is read the list at this depth is the one being filled and
    // its tail is known; otherwise the list is walked to its end.
    RegScanLevel& level = m_ctx.regScan->levels[m_depth];
    if (level.owner == parent && level.tail != nullptr) {
        level.tail->next = cell;
    } else {
        OVRegPtr_s** end = head;
        while (*end != nullptr) end = &(*end)->next;
        *end = cell;
    }
    if (level.owner == parent) level.tail = cell;
    m_keyAtDepth[m_depth] = key;
    return key;
}

OVRegValueInfo_s* OVTree::OVReadValInfoLink() {
    std::uint8_t countBytes[kHistoryCountSize];
    if (!storeio::Get(m_ctx, countBytes, sizeof countBytes)) return nullptr;
    const std::int32_t count = static_cast<std::int32_t>(codec::GetU32(countBytes));
    if (!storeio::CanHold(m_ctx, count, kStateSize)) {
        m_ctx.storeReadFailed = true;
        return nullptr;
    }
    OVRegValueInfo_s* head = nullptr;
    OVRegValueInfo_s** tail = &head;
    std::vector<std::uint8_t> bytes;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t record[kStateSize];
        if (!storeio::Get(m_ctx, record, sizeof record)) break;
        codec::ByteReader in(record, sizeof record);
        const std::int64_t nameLength = in.i32At(kStateNameLengthAt);
        const std::int64_t dataLength = in.i32At(kStateDataLengthAt);
        if (nameLength < 0 || nameLength > kMaxValueNameBytes || dataLength < 0 ||
            static_cast<std::uint64_t>(nameLength) + static_cast<std::uint64_t>(dataLength) > storeio::Left(m_ctx)) {
            m_ctx.storeReadFailed = true;
            break;
        }
        bytes.resize(static_cast<std::size_t>(nameLength + dataLength));
        if (!bytes.empty() && !storeio::Get(m_ctx, bytes.data(), bytes.size())) break;
        const std::string_view name(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(nameLength));
        if (HasNul(name)) {
            m_ctx.storeReadFailed = true;
            break;
        }
        auto* s = new OVRegValueInfo_s;
        s->instance = in.i32At(kStateInstanceAt);
        s->changeType = in.i32At(kStateChangeTypeAt);
        s->freqChanged = in.u8At(kStateFreqChangedAt);
        s->valueType = in.i32At(kStateTypeAt);
        s->nameLength = static_cast<int>(nameLength);
        if (nameLength > 0) {
            s->name = new char[static_cast<std::size_t>(nameLength) + 1];
            std::memcpy(s->name, name.data(), name.size());
            s->name[nameLength] = '\0';
        }
        s->dataLength = static_cast<int>(dataLength);
        if (dataLength > 0) {
            s->data = new std::uint8_t[static_cast<std::size_t>(dataLength)];
            std::memcpy(s->data, bytes.data() + nameLength, static_cast<std::size_t>(dataLength));
        }
        *tail = s;
        tail = &s->next;
    }
    if (m_ctx.storeReadFailed) {
        FreeHistory(head);
        return nullptr;
    }
    return head;
}

OVRegRoot_s* OVTree::OVGetRegRootPtr() {
    if (m_oid[1] <= 0) return nullptr;
    for (OVRegRoot_s* root : m_root.regRoots) {
        if (root != nullptr && root->ordinal == m_oid[1]) return root;
    }
    const int rootType = OVOidGetRegType();
    if (rootType < 1) return nullptr;
    int savedOid[OV_MAX_DEPTH];
    std::memcpy(savedOid, m_oid, sizeof savedOid);
    const int read = OVReadRegTree(rootType, false);
    if (read != 0) {
        OVSetRegRptFlags(rootType);
        OVPropagateRegRptFlags(rootType);
        OVGetRegRptChangeCount(rootType);
    }
    std::memcpy(m_oid, savedOid, sizeof savedOid);
    if (read == 0) return nullptr;
    OVRegRoot_s* root = m_root.regRoots[rootType - 1];
    return root != nullptr && root->ordinal == m_oid[1] ? root : nullptr;
}
