// The file-tree store: the whole file side of the forest, with every item's
// complete history, in one binary file per machine ("OVF" + rootId + ".ov" in
// the working directory), and the change report written beside it.
//
// Layout, little-endian, unused bytes zero:
//   header (1284 bytes), the change-time records, then for each volume slot
//   C to Z in use: a volume record (32 bytes) followed by its top-level nodes;
//   each node is its record (116 bytes), its state records (72 bytes each,
//   oldest first) and then its children in the same way, depth first.
//
// The writer never touches the store in place: it writes a temporary file and
// renames it over the store once everything (the change report included) was
// written and flushed. The reader trusts no count in the file: each is checked
// against what is left of the file before anything is allocated, and a store
// that does not hold up is refused whole, with what was built of it freed.
#include <cstring>
#include <string>
#include <string_view>

#include "engine/ovtree.h"
#include "engine/report_writer.h"
#include "engine/store_io.h"
#include "platform/files.h"

namespace {

// Header.
constexpr std::size_t kHeaderSize = 1284;
constexpr std::size_t kIntegrityAt = 0;
constexpr std::size_t kVersionAt = 1;
constexpr std::size_t kVersionField = 35;
constexpr std::size_t kRootIdAt = 36;
constexpr std::size_t kComputerNameAt = 40;
constexpr std::size_t kChangeCountAt = 120;
constexpr std::size_t kVolumeCountAt = 124;
constexpr std::size_t kRegRootCountAt = 128;
constexpr std::size_t kVolumeCountsAt = 132;
constexpr std::size_t kRegRootCountsAt = 708;
constexpr std::size_t kRootCountSize = 24;
constexpr int kStoredRegRoots = 3;  // root types 1 to 3 are the ones taken
constexpr std::size_t kChangeTimeSize = 8;

// Volume record.
constexpr std::size_t kVolumeSize = 32;
constexpr std::size_t kVolOrdinalAt = 0;
constexpr std::size_t kVolLetterAt = 8;
constexpr std::size_t kVolChangeBitsAt = 12;
constexpr std::size_t kVolStoredFlagAt = 16;
constexpr std::size_t kVolTotalAt = 20;
constexpr std::size_t kVolReservedAt = 24;
constexpr std::size_t kVolNodeCountAt = 28;

// Node record.
constexpr std::size_t kNodeSize = 116;
constexpr std::size_t kNodeOrdinalAt = 0;
constexpr std::size_t kNodeFolderAt = 4;
constexpr std::size_t kNodeNameAt = 8;
constexpr std::size_t kNodeChangeBitsAt = 92;
constexpr std::size_t kNodeDeletedAt = 96;
constexpr std::size_t kNodeFreqChangedAt = 98;
constexpr std::size_t kNodeReportTypeAt = 100;
constexpr std::size_t kNodeTotalBelowAt = 104;
constexpr std::size_t kNodeStateCountAt = 108;
constexpr std::size_t kNodeChildCountAt = 112;

// State record.
constexpr std::size_t kStateSize = 72;
constexpr std::size_t kStateInstanceAt = 0;
constexpr std::size_t kStateSizeAt = 8;
constexpr std::size_t kStateVersionAt = 16;
constexpr std::size_t kStateVersionField = 32;
constexpr std::size_t kStateRecordedAt = 48;
constexpr std::size_t kStateChangeTypeAt = 52;
constexpr std::size_t kStateCreatedAt = 56;
constexpr std::size_t kStateModifiedAt = 60;
constexpr std::size_t kStateAccessedAt = 64;
constexpr std::size_t kStateAttributesAt = 68;

// Attribute bits of a state record.
constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrCompressed = 0x04;
constexpr std::uint8_t kAttrSystem = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kAttrTemporary = 0x40;
constexpr std::uint8_t kAttrNormal = 0x80;

constexpr const char* kDamagedStore = "damaged snapshot store";
constexpr const char* kWrongVersion = "wrong snapshot version";
constexpr const char* kReportName = "ChangeReport.txt";

// A header as read, before any of it is taken into the object.
struct StoreHeader {
    std::string version;
    int rootId = 0;
    std::string computerName;
    int changeCount = 0;
    int volumeCount = 0;
    int regRootCount = 0;
    OVRootCount_s volumeCounts[OV_VOLUME_SLOTS];
    OVRootCount_s regRootCounts[kStoredRegRoots];
};

void PutRootCount(codec::ByteWriter& out, std::size_t at, const OVRootCount_s& c) {
    out.i32(at, c.total);
    out.i32(at + 4, c.topTotal);
    out.i32(at + 8, c.changed);
    out.i32(at + 12, c.topChanged);
    out.i32(at + 16, c.added);
    out.i32(at + 20, c.deleted);
}

OVRootCount_s GetRootCount(codec::ByteReader& in, std::size_t at) {
    OVRootCount_s c;
    c.total = in.i32At(at);
    c.topTotal = in.i32At(at + 4);
    c.changed = in.i32At(at + 8);
    c.topChanged = in.i32At(at + 12);
    c.added = in.i32At(at + 16);
    c.deleted = in.i32At(at + 20);
    return c;
}

std::uint8_t AttributeBits(const OVFileInfo_s& s) {
    std::uint8_t bits = 0;
    if (s.readOnly) bits |= kAttrReadOnly;
    if (s.hidden) bits |= kAttrHidden;
    if (s.compressed) bits |= kAttrCompressed;
    if (s.system) bits |= kAttrSystem;
    if (s.directory) bits |= kAttrDirectory;
    if (s.archive) bits |= kAttrArchive;
    if (s.temporary) bits |= kAttrTemporary;
    if (s.normal) bits |= kAttrNormal;
    return bits;
}

// The version text as the header holds it (cut to fit its field), so that a
// store written with a long version still reads back as the same version.
std::string StoredVersion(const std::string& version) {
    return version.substr(0, codec::Utf8PrefixLength(version, kVersionField - 1));
}

std::string StoreFileName(const std::string& rootIdText) { return "OVF" + rootIdText + ".ov"; }

// Takes the fields of a header and checks that its texts are terminated and
// its counts possible. The version is left for the caller to judge.
bool ParseHeader(const EngineContext& ctx, const std::uint8_t* bytes, StoreHeader* h) {
    codec::ByteReader in(bytes, kHeaderSize);
    if (!in.terminatedAt(kVersionAt, kVersionField) ||
        !in.terminatedAt(kComputerNameAt, OV_NAME_FIELD)) {
        return false;
    }
    h->version = in.textAt(kVersionAt, kVersionField);
    h->rootId = in.i32At(kRootIdAt);
    h->computerName = in.textAt(kComputerNameAt, OV_NAME_FIELD);
    h->changeCount = in.i32At(kChangeCountAt);
    h->volumeCount = in.i32At(kVolumeCountAt);
    h->regRootCount = in.i32At(kRegRootCountAt);
    for (int i = 0; i < OV_VOLUME_SLOTS; ++i) {
        h->volumeCounts[i] = GetRootCount(in, kVolumeCountsAt + kRootCountSize * static_cast<std::size_t>(i));
    }
    for (int i = 0; i < kStoredRegRoots; ++i) {
        h->regRootCounts[i] = GetRootCount(in, kRegRootCountsAt + kRootCountSize * static_cast<std::size_t>(i));
    }
    return in.ok() && h->volumeCount >= 0 && h->volumeCount <= OV_VOLUME_SLOTS &&
           h->regRootCount >= 0 && h->regRootCount <= kStoredRegRoots &&
           storeio::CanHold(ctx, h->changeCount, kChangeTimeSize);
}

// Answers a store that does not hold up; the caller has freed what it built.
int RefuseStore(OVTree& tree) {
    tree.context().storeReadFailed = true;
    tree.OVSetStatus(kDamagedStore);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- writing

int OVTree::OVWriteFileTree() {
    OVInitRunningPtr();
    const CTime now = CTime::GetCurrentTime();

    switch (storeio::BeginWrite(m_ctx, storeio::InWorkDir(m_ctx, StoreFileName(std::to_string(m_root.rootId))),
                                storeio::InWorkDir(m_ctx, kReportName))) {
        case storeio::BeginResult::Started: break;
        case storeio::BeginResult::NoPath: return 0;
        case storeio::BeginResult::NoStore: OVSetStatus("cannot create the snapshot store"); return 0;
        case storeio::BeginResult::NoReport: OVSetStatus("cannot create the change report"); return 0;
    }
    const bool headingOk = storeio::WriteReportHeading(m_ctx.reportFile.get(), now);

    // A store is only marked whole once the snapshot it belongs to is complete.
    OVWriteStoreHead(0);
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume == nullptr) continue;
        if (OVWriteVolumeRec(volume) == 0) break;
    }

    if (!storeio::EndWrite(m_ctx, headingOk, true)) {
        OVSetStatus("cannot write the snapshot store");
        return 0;
    }
    return 1;
}

int OVTree::OVWriteStoreHead(std::uint8_t firstByte) {
    int changeCount = 0;
    for (const ovChangeRecord_s* r = m_root.changeRecords; r != nullptr; r = r->next) ++changeCount;
    int volumeCount = 0;
    for (const OVVolume_s* v : m_root.volumes) volumeCount += v != nullptr ? 1 : 0;
    int regRootCount = 0;
    for (int i = 0; i < kStoredRegRoots; ++i) regRootCount += m_root.regRoots[i] != nullptr ? 1 : 0;

    codec::ByteWriter header(kHeaderSize);
    header.u8(kIntegrityAt, firstByte);
    header.text(kVersionAt, kVersionField, m_ctx.version);
    header.i32(kRootIdAt, m_root.rootId);
    header.text(kComputerNameAt, OV_NAME_FIELD, m_root.computerName);
    header.i32(kChangeCountAt, changeCount);
    header.i32(kVolumeCountAt, volumeCount);
    header.i32(kRegRootCountAt, regRootCount);
    for (int i = 0; i < OV_VOLUME_SLOTS; ++i) {
        PutRootCount(header, kVolumeCountsAt + kRootCountSize * static_cast<std::size_t>(i),
                     m_root.volumeCounts[i]);
    }
    for (int i = 0; i < kStoredRegRoots; ++i) {
        PutRootCount(header, kRegRootCountsAt + kRootCountSize * static_cast<std::size_t>(i),
                     m_root.regRootCounts[i]);
    }
    if (!storeio::Put(m_ctx, header)) return 0;
    return OVWriteChangeTimes();
}

int OVTree::OVWriteVolumeRec(OVVolume_s* volume) {
    if (volume == nullptr) return 0;
    codec::ByteWriter record(kVolumeSize);
    record.i32(kVolOrdinalAt, volume->ordinal);
    record.u8(kVolLetterAt, static_cast<std::uint8_t>(volume->driveLetter));
    record.i32(kVolChangeBitsAt, volume->changeBits);
    record.u8(kVolStoredFlagAt, volume->storedFlag);
    record.i32(kVolTotalAt, volume->total);
    record.i32(kVolReservedAt, 0);
    record.i32(kVolNodeCountAt, OVNoOfFilesInNextLevel(volume->children));
    if (!storeio::Put(m_ctx, record)) return 0;

    ReportWriter report(m_ctx.reportFile.get());
    report.format("\nChange report for drive - %c\n", volume->driveLetter);
    report.format("total number of files : %d\n", volume->total);
    report.format("number of files changed: %d\n", volume->changed);
    report.format("number of files deleted: %d\n", volume->deleted);
    report.format("number of files added: %d\n", volume->added);
    report.write("---------------------------------\n");

    m_curVolume = volume;
    m_ctx.writeDepth = 1;
    if (m_ctx.checkpoint) m_ctx.checkpoint("file store volume");
    return OVFileNodeWrite(volume->children);
}

int OVTree::OVFileNodeWrite(OVFilePtr_s* list) {
    return storeio::WriteLevel(
        m_ctx, list, m_fileAtDepth,
        [this](OVNode_s* node) { return OVNodeWrite(node) != 0 && OVFileNodeWrite(node->children) != 0; },
        [this] { OVLogError("file tree too deep to store\n"); });
}

int OVTree::OVNodeWrite(OVNode_s* node) {
    if (node == nullptr) return 0;
    int states = 0;
    for (const OVFileInfo_s* s = node->history; s != nullptr; s = s->next) ++states;

    codec::ByteWriter record(kNodeSize);
    record.i32(kNodeOrdinalAt, node->ordinal);
    record.i32(kNodeFolderAt, node->isDirectory != 0 ? 1 : 0);
    record.text(kNodeNameAt, OV_NAME_FIELD, node->name);
    record.i32(kNodeChangeBitsAt, node->changeBits);
    record.u8(kNodeDeletedAt, node->deleted);
    record.u8(kNodeFreqChangedAt, node->freqChanged);
    record.i32(kNodeReportTypeAt, node->reportChangeType);
    record.i32(kNodeTotalBelowAt, node->totalBelow);
    record.i32(kNodeStateCountAt, states);
    record.i32(kNodeChildCountAt, OVNoOfFilesInNextLevel(node->children));
    if (!storeio::Put(m_ctx, record) || OVFileInfoWrite(node->history) == 0) return 0;

    if (!m_ctx.changeReportSwitch) return 1;
    const bool changed = (node->changeBits & 1) != 0;
    if (!changed && node->added == 0 && node->deleted == 0) return 1;
    char fullName[OV_STATUS_TEXT] = {};
    OVMakeFullFileName(fullName, node);
    ReportWriter report(m_ctx.reportFile.get());
    if (changed) {
        report.write(fullName);
        report.write(" is changed\r\n ");
        OVWriteChangeInfo(OVGetSecondLastInfo(node->history), OVGetLastInfo(node->history));
    }
    if (node->added != 0) {
        report.write(fullName);
        report.write(" is added\r\n ");
    }
    if (node->deleted != 0) {
        report.write(fullName);
        report.write(" is deleted\r\n ");
    }
    return 1;
}

int OVTree::OVFileInfoWrite(OVFileInfo_s* history) {
    for (const OVFileInfo_s* s = history; s != nullptr; s = s->next) {
        codec::ByteWriter record(kStateSize);
        record.i32(kStateInstanceAt, s->instance);
        record.f64(kStateSizeAt, s->size);
        record.text(kStateVersionAt, kStateVersionField, s->version);
        // Times are 32-bit in the store.
        record.i32(kStateRecordedAt, static_cast<std::int32_t>(s->recorded.GetTime()));
        record.i32(kStateChangeTypeAt, s->changeType);
        record.i32(kStateCreatedAt, static_cast<std::int32_t>(s->created.GetTime()));
        record.i32(kStateModifiedAt, static_cast<std::int32_t>(s->modified.GetTime()));
        record.i32(kStateAccessedAt, static_cast<std::int32_t>(s->accessed.GetTime()));
        record.u8(kStateAttributesAt, AttributeBits(*s));
        if (!storeio::Put(m_ctx, record)) return 0;
    }
    return 1;
}

int OVTree::OVNoOfFilesInNextLevel(OVFilePtr_s* list) { return storeio::ListLength(list); }

// ---------------------------------------------------------------- reading

int OVTree::OVOpenFile(CString rootIdText) {
    if (OVInstallFlagOn()) return 0;
    return storeio::OpenForRead(m_ctx, storeio::InWorkDir(m_ctx, StoreFileName(rootIdText))) ? 1 : 0;
}

int OVTree::OVReadTreeHeader() {
    if (!m_ctx.storeReader) return 0;
    std::uint8_t bytes[kHeaderSize];
    bool ok = storeio::Get(m_ctx, bytes, sizeof bytes);
    // A store of another format version may lay out the rest differently, so
    // its version is judged before anything else in it.
    codec::ByteReader in(bytes, sizeof bytes);
    if (ok && in.terminatedAt(kVersionAt, kVersionField) &&
        in.textAt(kVersionAt, kVersionField) != StoredVersion(m_ctx.version)) {
        storeio::CloseRead(m_ctx);
        m_errorCode = -3;
        OVSetStatus(kWrongVersion);
        return 0;
    }
    StoreHeader h;
    ok = ok && ParseHeader(m_ctx, bytes, &h);
    if (ok) {
        const int savedInstance = m_root.currentInstance;
        m_root.currentInstance = h.changeCount;
        ok = OVReadChangeTimes() != 0;
        if (!ok) m_root.currentInstance = savedInstance;
    }
    storeio::CloseRead(m_ctx);
    if (!ok) return RefuseStore(*this);
    m_root.rootId = h.rootId;
    m_root.computerName = h.computerName;
    m_fileTreeLoaded = false;
    return 1;
}

int OVTree::OVReadStoreHead(OVRootInfo_s* head, int* volumeCount, std::uint8_t* firstByte) {
    if (head == nullptr || !m_ctx.storeReader) return 0;
    std::uint8_t bytes[kHeaderSize];
    StoreHeader h;
    if (!storeio::Get(m_ctx, bytes, sizeof bytes) || !ParseHeader(m_ctx, bytes, &h)) return 0;
    // OVReadChangeTimes fills the object's own list; the object's records are
    // set aside meanwhile and the ones read handed to the caller.
    ovChangeRecord_s* const savedRecords = m_root.changeRecords;
    const int savedInstance = m_root.currentInstance;
    m_root.changeRecords = nullptr;
    m_root.currentInstance = h.changeCount;
    const bool ok = OVReadChangeTimes() != 0;
    head->changeRecords = ok ? m_root.changeRecords : nullptr;
    head->currentInstance = ok ? m_root.currentInstance : 0;
    m_root.changeRecords = savedRecords;
    m_root.currentInstance = savedInstance;
    if (!ok) return 0;
    head->rootId = h.rootId;
    head->computerName = h.computerName;
    for (int i = 0; i < OV_VOLUME_SLOTS; ++i) head->volumeCounts[i] = h.volumeCounts[i];
    for (int i = 0; i < kStoredRegRoots; ++i) head->regRootCounts[i] = h.regRootCounts[i];
    if (volumeCount != nullptr) *volumeCount = h.volumeCount;
    if (firstByte != nullptr) *firstByte = bytes[kIntegrityAt];
    return 1;
}

int OVTree::OVReadTree() {
    if (m_errorCode != 0 || !m_ctx.storeReader) return 0;
    std::uint8_t bytes[kHeaderSize];
    StoreHeader h;
    bool ok = storeio::Get(m_ctx, bytes, sizeof bytes) && ParseHeader(m_ctx, bytes, &h);
    if (ok) {
        const int savedInstance = m_root.currentInstance;
        m_root.currentInstance = h.changeCount;
        ok = OVReadChangeTimes() != 0;
        if (!ok) m_root.currentInstance = savedInstance;
    }
    bool built = false;
    if (ok) {
        OVReleaseFileTree();
        built = true;
        for (int i = 0; ok && i < h.volumeCount; ++i) ok = OVReadVolumeTree() != 0;
        // Bytes beyond the last volume mean the counts do not describe this file.
        ok = ok && !m_ctx.storeReadFailed && storeio::Left(m_ctx) == 0;
    }
    storeio::CloseRead(m_ctx);
    if (!ok) {
        if (built) OVReleaseFileTree();
        return RefuseStore(*this);
    }
    m_root.rootId = h.rootId;
    m_root.computerName = h.computerName;
    for (int i = 0; i < OV_VOLUME_SLOTS; ++i) m_root.volumeCounts[i] = h.volumeCounts[i];
    for (int i = 0; i < kStoredRegRoots; ++i) m_root.regRootCounts[i] = h.regRootCounts[i];
    OVSetFilterFlag();
    m_fileTreeLoaded = true;
    return 1;
}

int OVTree::OVReadVolumeTree() {
    std::uint8_t bytes[kVolumeSize];
    if (!storeio::Get(m_ctx, bytes, sizeof bytes)) return 0;
    codec::ByteReader in(bytes, sizeof bytes);
    const char letter = static_cast<char>(in.u8At(kVolLetterAt));
    const int count = in.i32At(kVolNodeCountAt);
    if (!storeio::CanHold(m_ctx, count, kNodeSize) ||
        OVAddVolume(letter, in.i32At(kVolOrdinalAt), 0) == 0) {
        m_ctx.storeReadFailed = true;
        return 0;
    }
    m_curVolume->changeBits = in.i32At(kVolChangeBitsAt);
    m_curVolume->storedFlag = in.u8At(kVolStoredFlagAt);
    m_curVolume->total = in.i32At(kVolTotalAt);
    m_depth = 1;
    return OVFileNodeRead(count);
}

int OVTree::OVFileNodeRead(int count) {
    ++m_depth;
    // The per-depth table has no entry for a node below its last one, so such
    // a node cannot be linked to its parent: the store is refused.
    bool ok = (count == 0 || m_depth < OV_MAX_DEPTH) && storeio::CanHold(m_ctx, count, kNodeSize);
    if (ok && count > 0) m_ctx.readTailAtDepth[m_depth] = nullptr;
    for (int i = 0; ok && i < count; ++i) {
        std::uint8_t bytes[kNodeSize];
        if (!storeio::Get(m_ctx, bytes, sizeof bytes)) {
            ok = false;
            break;
        }
        codec::ByteReader in(bytes, sizeof bytes);
        const int states = in.i32At(kNodeStateCountAt);
        const int children = in.i32At(kNodeChildCountAt);
        // The states come first and each child needs at least its own record.
        if (!in.terminatedAt(kNodeNameAt, OV_NAME_FIELD) ||
            !storeio::CanHold(m_ctx, states, kStateSize) || children < 0 ||
            static_cast<std::uint64_t>(states) * kStateSize +
                    static_cast<std::uint64_t>(children) * kNodeSize >
                storeio::Left(m_ctx)) {
            ok = false;
            break;
        }
        OVNode_s* node = OVAddFile(in.i32At(kNodeOrdinalAt), in.i32At(kNodeFolderAt) != 0 ? 1 : 0,
                                   CString(in.textAt(kNodeNameAt, OV_NAME_FIELD)));
        if (node == nullptr) {
            ok = false;
            break;
        }
        node->changeBits = in.i32At(kNodeChangeBitsAt);
        node->deleted = in.u8At(kNodeDeletedAt);
        node->freqChanged = in.u8At(kNodeFreqChangedAt);
        node->reportChangeType = in.i32At(kNodeReportTypeAt);
        node->totalBelow = in.i32At(kNodeTotalBelowAt);
        m_lastInfoRead = nullptr;
        for (int s = 0; ok && s < states; ++s) {
            OVFileInfoRead(node);
            ok = !m_ctx.storeReadFailed;
        }
        if (ok && children > 0) ok = OVFileNodeRead(children) != 0;
    }
    // The list at this depth is complete; the next one here has another parent.
    if (m_depth < OV_MAX_DEPTH) m_ctx.readTailAtDepth[m_depth] = nullptr;
    --m_depth;
    if (!ok) m_ctx.storeReadFailed = true;
    return ok ? 1 : 0;
}

void OVTree::OVFileInfoRead(OVNode_s* node) {
    std::uint8_t bytes[kStateSize];
    if (node == nullptr || !storeio::Get(m_ctx, bytes, sizeof bytes)) {
        m_ctx.storeReadFailed = true;
        return;
    }
    codec::ByteReader in(bytes, sizeof bytes);
    if (!in.terminatedAt(kStateVersionAt, kStateVersionField)) {
        m_ctx.storeReadFailed = true;
        return;
    }
    OVFileInfoRec_s record;
    record.instance = in.i32At(kStateInstanceAt);
    record.size = in.f64At(kStateSizeAt);
    const std::string version = in.textAt(kStateVersionAt, kStateVersionField);
    std::memcpy(record.version, version.data(), version.size());
    record.recorded = in.i32At(kStateRecordedAt);
    record.changeType = in.i32At(kStateChangeTypeAt);
    record.created = in.i32At(kStateCreatedAt);
    record.modified = in.i32At(kStateModifiedAt);
    record.accessed = in.i32At(kStateAccessedAt);
    record.attributes = in.u8At(kStateAttributesAt);

    OVFileInfo_s* state = OVCreateFileInfo(&record);
    OVFileInfo_s** tail = &node->history;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = state;
    m_lastInfoRead = state;
}

OVFileInfo_s* OVTree::OVCreateFileInfo(OVFileInfoRec_s* record) {
    if (record == nullptr) return nullptr;
    auto* s = new OVFileInfo_s;
    s->instance = record->instance;
    s->changeType = record->changeType;
    s->size = record->size;
    s->version = std::string_view(record->version, ::strnlen(record->version, sizeof record->version));
    s->recorded = CTime(record->recorded);
    s->created = CTime(record->created);
    s->modified = CTime(record->modified);
    s->accessed = CTime(record->accessed);
    const std::uint8_t a = record->attributes;
    s->readOnly = (a & kAttrReadOnly) != 0;
    s->hidden = (a & kAttrHidden) != 0;
    s->compressed = (a & kAttrCompressed) != 0;
    s->system = (a & kAttrSystem) != 0;
    s->directory = (a & kAttrDirectory) != 0;
    s->archive = (a & kAttrArchive) != 0;
    s->temporary = (a & kAttrTemporary) != 0;
    s->normal = (a & kAttrNormal) != 0;
    return s;
}

OVNode_s* OVTree::OVAddFile(int ordinal, int isDirectory, CString name) {
    const int depth = m_depth;
    if (depth < 2 || depth >= OV_MAX_DEPTH) return nullptr;
    OVFilePtr_s** head = nullptr;
    void* parent = nullptr;
    short parentKind = 0;
    if (depth < 3) {
        if (m_curVolume == nullptr) return nullptr;
        head = &m_curVolume->children;
        parent = m_curVolume;
        parentKind = OV_PARENT_ROOT;
    } else {
        OVNode_s* up = m_fileAtDepth[depth - 1];
        if (up == nullptr) return nullptr;
        head = &up->children;
        parent = up;
        parentKind = OV_PARENT_NODE;
    }

    auto* node = new OVNode_s;
    node->ordinal = ordinal;
    node->isDirectory = isDirectory != 0 ? 1 : 0;
    node->name = name;
    node->parent = parent;
    node->parentKind = parentKind;
    auto* cell = new OVFilePtr_s;
    cell->node = node;

    // While a store is read, the list at this depth is the one being filled
    // and its tail is known; otherwise the list is walked to its end. Tails
    // are kept only while a store is open for reading (they are cleared when
    // it opens and closes), so none can outlive the list it points into.
    OVFilePtr_s*& tail = m_ctx.readTailAtDepth[depth];
    if (tail != nullptr) {
        tail->next = cell;
    } else {
        OVFilePtr_s** end = head;
        while (*end != nullptr) end = &(*end)->next;
        *end = cell;
    }
    if (m_ctx.storeReader) tail = cell;
    m_fileAtDepth[depth] = node;
    return node;
}

int OVTree::OVAddVolume(char drive, int ordinal, int /*unused*/) {
    if (drive < 'C' || drive > 'Z') return 0;
    const int slot = drive - 'C';
    if (m_root.volumes[slot] != nullptr) return 0;
    auto* volume = new OVVolume_s;
    volume->ordinal = ordinal;
    volume->driveLetter = drive;
    volume->root = &m_root;
    m_root.volumes[slot] = volume;
    m_curVolume = volume;
    return 1;
}

OVVolume_s* OVTree::OVGetVolumePtr() {
    if (m_oid[1] <= 0) return nullptr;
    if (!m_fileTreeLoaded) {
        if (OVOpenFile(CString(std::to_string(m_root.rootId))) == 0) return nullptr;
        int savedOid[OV_MAX_DEPTH];
        std::memcpy(savedOid, m_oid, sizeof savedOid);
        const int read = OVReadTree();
        std::memcpy(m_oid, savedOid, sizeof savedOid);
        if (read == 0) return nullptr;
        // A tree read from the store has no below marks: give it the compare
        // marks and counts of the pair in force before anything browses it.
        OVSetRptFlags();
        OVPropagateRptFlags();
        OVGetFileRptChangeCount();
    }
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume != nullptr && volume->ordinal == m_oid[1]) return volume;
    }
    return nullptr;
}
