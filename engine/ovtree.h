// The snapshot engine: OVTree and the structures of its forest.
//
// The engine keeps every retained snapshot of one machine in a single
// in-memory forest that mirrors the file system and the registry. Each file,
// folder, key and value is held once; its history is a list of states, each
// stamped with the instance (snapshot number) in which it was first seen. Lists
// are singly linked and appended at the tail, so they are in creation order.
//
// Everything the original design kept per process (directories, computer
// names, flags, open store and log files, the report switch, the depth counter)
// lives in the EngineContext that each OVTree owns, so several engine objects
// can live in one process (the snapshot manager runs one per session). One
// OVTree is still used from one thread at a time; other threads only poll
// m_statusText / m_statusFresh.
//
// Results at this boundary are the design's integer codes and null pointers;
// nothing throws out of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/engine_context.h"
#include "engine/ov_types.h"
#include "engine/browse_records.h"

// Limits of the forest's per-depth tables and of stored names.
constexpr int OV_MAX_DEPTH = 50;      // m_fileAtDepth, m_keyAtDepth, m_oid
constexpr int OV_VOLUME_SLOTS = 24;   // drive letters C to Z
constexpr int OV_REGROOT_SLOTS = 5;   // root types 1 to 5
constexpr int OV_NAME_FIELD = 80;     // stored names: 79 bytes and a terminator
constexpr int OV_STATUS_TEXT = 200;

// Root types.
constexpr int OV_HKEY_USERS = 1;
constexpr int OV_HKEY_LOCAL_MACHINE = 2;
constexpr int OV_HKEY_CURRENT_CONFIG = 3;
constexpr int OV_HKEY_CURRENT_USER = 4;
constexpr int OV_HKEY_CLASSES_ROOT = 5;

// The name of a root type ("HKEY_LOCAL_MACHINE"), or "" for an unknown type.
const char* RegRootName(int rootType);

// Change types in histories.
constexpr int OV_CHANGED = 1;
constexpr int OV_ADDED = 2;
constexpr int OV_DELETED = 3;

// parentKind values.
constexpr short OV_PARENT_NODE = 1;
constexpr short OV_PARENT_ROOT = 2;

struct OVVolume_s;
struct OVNode_s;
struct OVFileInfo_s;
struct OVFilePtr_s;
struct OVRegRoot_s;
struct OVRegKey_s;
struct OVRegPtr_s;
struct OVValuePtr_s;
struct OVRegValueInfo_s;

struct OVCounters_s {
    int total = 0;
    int changed = 0;
    int changedForReport = 0;
    int added = 0;
    int deleted = 0;
};

struct OVRootCount_s {
    int total = 0;
    int topTotal = 0;
    int changed = 0;
    int topChanged = 0;
    int added = 0;
    int deleted = 0;
};

struct ovChangeRecord_s {
    int instance = 0;
    CTime time;
    ovChangeRecord_s* next = nullptr;
};

struct OVRootInfo_s {
    int rootId = 0;
    int currentInstance = 0;
    CString computerName;
    ovChangeRecord_s* changeRecords = nullptr;
    OVVolume_s* volumes[OV_VOLUME_SLOTS] = {};
    OVRootCount_s volumeCounts[OV_VOLUME_SLOTS] = {};
    OVRegRoot_s* regRoots[OV_REGROOT_SLOTS] = {};
    OVRootCount_s regRootCounts[OV_REGROOT_SLOTS] = {};
};

struct OVVolume_s {
    int ordinal = 0;
    char driveLetter = 0;
    int changeBits = 0;
    std::uint8_t storedFlag = 0;
    std::uint8_t unavailable = 0;
    int total = 0;
    int changed = 0;
    int added = 0;
    int deleted = 0;
    OVFilePtr_s* children = nullptr;
    OVRootInfo_s* root = nullptr;
};

// Fields are grouped by width (pointers, ints, then shorts and bytes) so that a
// node has no padding: there is one per file and folder. The name is a
// NameText: names of up to 15 bytes, most of them, need no block of their own.
struct OVNode_s {
    NameText name;
    OVFileInfo_s* history = nullptr;
    OVFilePtr_s* children = nullptr;
    void* parent = nullptr;  // OVNode_s* or OVVolume_s*, by parentKind
    int ordinal = 0;
    int changeBits = 0;
    int changedBelow = 0;
    int reportChangeType = 0;
    int totalBelow = 0;
    int changedBelowCount = 0;
    int addedBelowCount = 0;
    int deletedBelowCount = 0;
    short parentKind = 0;
    std::uint8_t isDirectory = 0;
    std::uint8_t filtered = 0;
    std::uint8_t seen = 0;
    std::uint8_t freqChanged = 0;
    std::uint8_t deleted = 0;
    std::uint8_t added = 0;
    std::uint8_t deletedBelow = 0;
    std::uint8_t addedBelow = 0;
};

// One state of a file or folder. The eight attribute flags hold 0 or 1; they
// are bytes rather than ints, the version is a ShortText rather than a string
// and the times are 32-bit, to keep a state small on trees of millions of
// files. Fields are grouped by width so that there is no padding.
struct OVFileInfo_s {
    double size = 0;
    OVFileInfo_s* next = nullptr;
    ShortText version;
    int instance = 0;
    int changeType = 0;
    CTime recorded;
    CTime created;
    CTime modified;
    CTime accessed;
    std::uint8_t readOnly = 0;
    std::uint8_t hidden = 0;
    std::uint8_t compressed = 0;
    std::uint8_t system = 0;
    std::uint8_t directory = 0;
    std::uint8_t archive = 0;
    std::uint8_t temporary = 0;
    std::uint8_t normal = 0;
};

struct OVFilePtr_s {
    OVNode_s* node = nullptr;
    OVFilePtr_s* next = nullptr;
};

// The sizes the forest's memory per item rests on (one node, one state and one
// list cell per item); a field added carelessly shows here first.
static_assert(sizeof(OVNode_s) <= 88);
static_assert(sizeof(OVFileInfo_s) <= 56);

struct OVRegRoot_s {
    int ordinal = 0;
    int rootType = 0;
    int changeBits = 0;
    std::uint8_t deletionsFlag = 0;
    int subkeyCount = 0;
    int total = 0;
    int changed = 0;
    int added = 0;
    int deleted = 0;
    OVRegPtr_s* children = nullptr;
    OVRootInfo_s* root = nullptr;
};

// Grouped by width, like OVNode_s, so that a key has no padding.
struct OVRegKey_s {
    char* name = nullptr;
    OVValuePtr_s* values = nullptr;
    OVRegPtr_s* children = nullptr;
    void* parent = nullptr;  // OVRegKey_s* or OVRegRoot_s*, by parentKind
    int ordinal = 0;
    int subkeyCount = 0;
    int changeBits = 0;
    int deletedAt = 0;
    int createdAt = 0;
    int changedBelow = 0;
    int reportChangeType = 0;
    int totalBelow = 0;
    int changedBelowCount = 0;
    int addedBelowCount = 0;
    int deletedBelowCount = 0;
    short parentKind = 0;
    std::uint8_t hasSubkeys = 0;
    std::uint8_t filtered = 0;
    std::uint8_t seen = 0;
    std::uint8_t freqChanged = 0;
    std::uint8_t deleted = 0;
    std::uint8_t added = 0;
    std::uint8_t deletedBelow = 0;
    std::uint8_t addedBelow = 0;
};

struct OVRegPtr_s {
    OVRegKey_s* key = nullptr;
    OVRegPtr_s* next = nullptr;
};

struct OVValuePtr_s {
    OVRegValueInfo_s* history = nullptr;
    OVValuePtr_s* next = nullptr;
};

struct OVRegValueInfo_s {
    int instance = 0;
    std::uint8_t seen = 0;
    std::uint8_t freqChanged = 0;
    int changeType = 0;
    int nameLength = 0;
    char* name = nullptr;
    int valueType = 0;
    int dataLength = 0;
    std::uint8_t* data = nullptr;
    OVRegValueInfo_s* next = nullptr;
};

struct OVFiltersPtr_s {
    char pattern[OV_NAME_FIELD] = {};
    OVFiltersPtr_s* next = nullptr;
};

struct OVRegFiltersPtr_s {
    int rootType = 0;
    char pattern[OV_NAME_FIELD] = {};
    OVRegFiltersPtr_s* next = nullptr;
};

struct OVMeAndParent {
    OVVolume_s* parentVolume = nullptr;
    OVNode_s* parentNode = nullptr;
    OVNode_s* me = nullptr;
};

struct OVRegMeAndParent {
    OVRegRoot_s* parentRoot = nullptr;
    OVRegKey_s* parentKey = nullptr;
    OVRegKey_s* me = nullptr;
};

// A state record as it lies in the file-tree store (72 bytes on disk).
struct OVFileInfoRec_s {
    int instance = 0;
    double size = 0;
    char version[32] = {};
    std::int32_t recorded = 0;
    int changeType = 0;
    std::int32_t created = 0;
    std::int32_t modified = 0;
    std::int32_t accessed = 0;
    std::uint8_t attributes = 0;
};

// ---- change reports and search ----
// One element of a search result: the identifier of the start object, of each
// object on the way down, and last of the match. Allocated by the engine; the
// caller frees the chain (OVTree::OVFreeOidPathList).
struct _oidPathList {
    char oid[100] = {};
    _oidPathList* next = nullptr;
};

// How far a search step looks below its parent.
enum TREE_TRAVERSAL { TRAVERSE_SUBTREE = 1, TRAVERSE_LEVEL = 2 };

class OVTree {
public:
    OVTree();
    explicit OVTree(bool creatorMode);
    explicit OVTree(const char* computerName);
    explicit OVTree(int rootId);
    ~OVTree();
    OVTree(const OVTree&) = delete;
    OVTree& operator=(const OVTree&) = delete;

    // ---- members of the forest, in the order of the design ----
    OVVolume_s* m_curVolume = nullptr;
    OVRegRoot_s* m_curRegRoot = nullptr;
    OVNode_s* m_fileAtDepth[OV_MAX_DEPTH] = {};
    OVRegKey_s* m_keyAtDepth[OV_MAX_DEPTH] = {};
    int m_volumeIds[OV_VOLUME_SLOTS] = {};
    int m_regRootIds[OV_REGROOT_SLOTS] = {};
    OVFileInfo_s* m_lastInfoRead = nullptr;
    OVFiltersPtr_s* m_fileFilters = nullptr;
    OVRegFiltersPtr_s* m_regFilters = nullptr;
    int m_depth = 0;
    int m_snapshotsToKeep = 4;
    CTime m_snapTime;
    bool m_fileTreeLoaded = false;
    bool m_regTreeLoaded[OV_REGROOT_SLOTS] = {};
    int m_viewMode = 0;
    int m_oid[OV_MAX_DEPTH] = {};
    int m_compareFrom = 0;
    int m_compareTo = 0;
    OVRootInfo_s m_root;
    char m_statusText[OV_STATUS_TEXT] = {};
    char m_reportPath[OV_STATUS_TEXT] = {};
    // Polled by other threads: set to 1 after m_statusText is complete.
    std::atomic<int> m_statusFresh{0};
    int m_errorCode = 0;

    // ---- engine object, settings and logs ----
    void OVTreeInit();
    int OVGetWorkingDir();
    void OVWriteComputerInfo();
    short GetDomainCompNames(int n, char* name);
    static int GetSnapcoreBuildDate(char* text);
    int OVGetVersion();
    void OVOpenErrorLog();
    void OVCloseErrorLog();
    int OVOpenDebugFile();
    void OVCloseDebugFile();
    void OVWriteStatusInLog(unsigned long code);
    // Appends a text to the error log (no line break added).
    void OVLogError(const char* text);
    // Sets m_statusText and raises m_statusFresh.
    void OVSetStatus(const char* text);

    // ---- file-system capture ----
    void OVCreateDriveTree();
    int OVAddVolume(char drive);
    void OVCreateListing(CString pattern);
    OVNode_s* OVAddFile(CString path, CFileFind* entry);
    OVNode_s* OVAddFile(CString path, CFileFind* entry, int);
    OVFileInfo_s* OVCreateFileInfo(CFileFind* entry);
    OVFileInfo_s* OVCreateFileInfo(OVNode_s* node, int changeType);
    void OVLinkFilePtr(OVNode_s* node);
    void OVLinkFileInfo(OVNode_s* node, OVFileInfo_s* state);
    void OVSetInfoFileFlag(OVFileInfo_s* state, int changeType);
    static int OVFindDepth(const CString& path);
    int OVUpdateSnapShot(CString pattern);
    OVNode_s* OVFindAndUpdate(CString path, CFileFind* entry);
    int OVCompareInfo(OVFileInfo_s* fresh, OVFileInfo_s* history);
    OVNode_s* OVGetFilePtr(CString name);
    OVNode_s* OVGetFilePtr(OVVolume_s* volume);
    OVNode_s* OVGetFilePtr(OVNode_s* node, int level);
    int OVTotalInst();
    int OVHighestInst();
    OVFiltersPtr_s* OVCreateFilters();
    int OVNotFiltered(CString path);
    void OVSetFilterFlag();
    // Later scan of every volume in the tree (the per-volume loop of a snapshot).
    void OVUpdateAllVolumes();

    // ---- file-tree store ----
    int OVWriteFileTree();
    int OVWriteVolumeRec(OVVolume_s* volume);
    int OVFileNodeWrite(OVFilePtr_s* list);
    int OVNodeWrite(OVNode_s* node);
    int OVFileInfoWrite(OVFileInfo_s* history);
    static int OVNoOfFilesInNextLevel(OVFilePtr_s* list);
    int OVOpenFile(CString rootIdText);
    int OVReadTreeHeader();
    int OVReadTree();
    int OVReadVolumeTree();
    int OVFileNodeRead(int count);
    void OVFileInfoRead(OVNode_s* node);
    OVFileInfo_s* OVCreateFileInfo(OVFileInfoRec_s* record);
    OVNode_s* OVAddFile(int ordinal, int isDirectory, CString name);
    int OVAddVolume(char drive, int ordinal, int);
    OVVolume_s* OVGetVolumePtr();

    // ---- snapshot instances and change times ----
    ovChangeRecord_s* OVChangeRecordInsert();
    ovChangeRecord_s* OVGetChangeRecord(int instance);
    int OVWriteChangeTimes();
    int OVReadChangeTimes();
    int OVGetSnapShotToKeep();

    // ---- release ----
    void OVReleaseMemory();
    void OVReleaseFileTree();
    void OVReleaseTree(OVFilePtr_s* list);
    void OVReleaseTree(OVMeAndParent* found);
    void OVReleaseChangeRecords();
    void OVReleaseFilters();
    void OVReleaseVolume(int slot);

    // ---- identifiers and full names (the part capture and stores need) ----
    void OVInitOidArray(int level);
    void OVInitRunningPtr();
    int OVMakeFullFileName(char* out);
    int OVMakeFullFileName(char* out, OVNode_s* node);
    OVMeAndParent* OVFindPtr(char* path);
    OVMeAndParent* OVFindFilePtr(CString rest, OVFilePtr_s* list, OVVolume_s* volume);
    OVMeAndParent* OVFindFilePtr(CString rest, OVFilePtr_s* list, OVNode_s* parent);

    // ---- construction of the stored tree, lock and install flag ----
    void OVCreateTree();
    bool OVInstallFlagOn();

    // ---- snapshot lock, integrity and local backup ----
    // The snapshot lock in the settings key. OVSnapLocked: whether someone holds
    // it (an expired lock, or one whose owner is gone, is released). OVLockSnapshot:
    // take it unconditionally; 1 taken, 0 not (why is in the error log).
    // OVTryLockSnapshot: test and take in one step; 0 taken, 1 held by another
    // (or by this process), -1 the settings could not be read or written.
    bool OVSnapLocked();
    int OVLockSnapshot();
    int OVTryLockSnapshot();
    void OVUNLockSnapshot();
    // The integrity flag (byte 0 of the file-tree store) set to 1 or 0 in place;
    // 1 done, 0 the store cannot be opened or written.
    int OVUpdateIntegrity();
    int OVUpdateNotIntegrity();
    // At construction: recover a damaged store, back up an intact one that has
    // no backup yet; 1 fine, 0 failure or no store (m_errorCode -5 or -4).
    int OVCheckIntegrityR();
    // Back up an intact store, recover a damaged one; 1 fine, 0 failure.
    int OVCheckIntegrityBR();
    // Backup of the store and recovery from it; 1 success, 0 failure.
    int OVSnapShotBackup();
    int OVSnapShotRecover();
    // Deletions: "errorLog.txt" and "OV*.txt" in workDir; "OV*.ovb" in
    // localDir; the whole store "OV*.ov" in localDir.
    void OVSnapDirClean();
    void OVOldBackupDel();
    void OVSnapshotClean();

    // ---- change reports: blocks shared by the snapshot reports ----
    void OVWriteChangeInfo(OVFileInfo_s* oldInfo, OVFileInfo_s* newInfo);
    static OVFileInfo_s* OVGetSecondLastInfo(OVFileInfo_s* history);
    static OVFileInfo_s* OVGetLastInfo(OVFileInfo_s* history);

    // ---- registry capture and store ----
    // First and later scans of a registry root.
    void OVCreateRegistry(int rootType);
    OVRegRoot_s* OVAddRegRoot(HKEY root, int rootType);
    void OVAddRegistryTree(HKEY root, HKEY key, CString path, int rootType);
    OVRegKey_s* OVAddRegKey(HKEY root, HKEY key, CString path, int isNew);
    OVValuePtr_s* OVCreateRegKeyInfo(HKEY root, HKEY key, CString path);
    OVRegValueInfo_s* OVCreateValueInfo(HKEY key, CString path, int index, unsigned maxNameLength,
                                        unsigned maxDataLength);
    void OVLinkKeyPtr(OVRegKey_s* key);
    int OVHighestRegInst();
    int OVRegRootSubKeys(HKEY root);
    int OVUpdateSnapShot(HKEY root, HKEY key, CString path, int rootType);
    OVRegKey_s* OVFindAndUpdate(HKEY root, HKEY key, CString path, int rootType);
    OVRegKey_s* OVGetRegKeyPtr(CString name);
    OVRegKey_s* OVGetKeyPtr(OVRegRoot_s* root);
    OVRegKey_s* OVGetKeyPtr(OVRegKey_s* key, int level);
    OVRegValueInfo_s* OVCreatValueLinkList(HKEY root, HKEY key, CString path);
    int OVValueFindAndUpdate(OVRegValueInfo_s* fresh, OVRegKey_s* key);
    int OVValueInfoCompare(OVRegValueInfo_s* fresh, OVRegValueInfo_s* newest);
    int OVAddValueInfoNode(OVRegValueInfo_s* fresh, OVRegKey_s* key);
    static OVValuePtr_s* OVGetLastValuePtr(OVRegKey_s* key);
    static OVRegValueInfo_s* OVFindLastValueInfo(OVRegValueInfo_s* history);
    // Frees a list of fresh states (linked by next) with their names and data.
    static void OVReleaseValueList(OVRegValueInfo_s* list);
    // Registry filters and the lookup of a key by its path below a root.
    OVRegFiltersPtr_s* OVRegCreateFilters();
    int OVRegNotFiltered(CString path, int rootType);
    void OVRegSetFilterFlag(int rootType);
    OVRegMeAndParent* OVFindPtr(int root, char* path);
    OVRegMeAndParent* OVFindRegKeyPtr(CString rest, OVRegPtr_s* list, OVRegRoot_s* root);
    OVRegMeAndParent* OVFindRegKeyPtr(CString rest, OVRegPtr_s* list, OVRegKey_s* parent);
    // Registry stores "OVR" + type + rootId + ".ov" and their change reports.
    int OVWriteRegTree(int rootType, bool continuing);
    int OVWriteRegRootRec(OVRegRoot_s* root);
    int OVKeyNodeWrite(OVRegPtr_s* list);
    int OVNodeWrite(OVRegKey_s* key);
    void OVRegValueInfoWrite(OVRegValueInfo_s* history);
    static int OVNoOfKeysInNextLevel(OVRegPtr_s* list);
    static int OVCountValueInfo(OVRegValueInfo_s* history);
    int OVReadRegTree(int rootType, bool continuing);
    int OVReadRegTreeHeader(int rootType, bool continuing);
    int OVReadRegRootTree(int rootType);
    int OVAddRegRoot(int rootType);
    int OVKeyNodeRead(int count);
    OVRegKey_s* OVAddRegKey();
    OVRegValueInfo_s* OVReadValInfoLink();
    void OVReleaseRegTree(int rootType);
    OVRegRoot_s* OVGetRegRootPtr();
    // Release of the registry side.
    void OVReleaseRegRoot(int rootType);
    void OVReleaseValueLinkList(OVValuePtr_s* values);
    // Value blocks of the change reports and value data as text.
    void OVWriteChangeInfo(OVRegValueInfo_s* oldInfo, OVRegValueInfo_s* newInfo);
    void OVWriteKeyAddInfo(OVRegValueInfo_s* info);
    void OVWriteKeyDeleteInfo(OVRegValueInfo_s* info);
    // A new text the caller frees with delete[].
    static char* OVGetStringValueData(OVRegValueInfo_s* info);

    // ---- change marking, retention and identifiers ----
    // Compare pair and compare phase: report marks, propagation, report counts.
    bool OVSetCompareChangeNum(int from, int to);
    int OVFindChangeType(OVFileInfo_s* history);
    int OVFindChangeType(OVRegKey_s* key);
    bool OVSetRptFlags();
    int OVSetRptFileFlag(OVFilePtr_s* list);
    bool OVSetRegRptFlags(int rootType);
    int OVSetRptFlag(OVRegPtr_s* list);
    int OVPropagateRptFlags();
    int OVPropageteRptFileFlag(OVFilePtr_s* list);
    int OVPropagateRegRptFlags(int rootType);
    int OVPropageteRptRegFlag(OVRegPtr_s* list);
    int OVGetFileRptChangeCount();
    void OVGetFileRptChangeCount(OVFilePtr_s* list, OVCounters_s* counters);
    int OVGetRegRptChangeCount(int rootType);
    void OVGetRegRptChangeCount(OVRegPtr_s* list, OVCounters_s* counters);
    // Snapshot phase: reset, deletion marking, snapshot counts.
    int OVInitFlags();
    int OVInitFileFlag(OVFilePtr_s* list);
    int OVInitRegFlags(int rootType);
    int OVInitRegFlag(OVRegPtr_s* list);
    void OVInitRegValueFlag(OVValuePtr_s* values);
    int OVInitRegDeleteFlags(int rootType);
    int OVInitRegDeleteFlag(OVRegPtr_s* list);
    int OVSetDeleteFlag();
    int OVDeleteFileFlag(OVFilePtr_s* list);
    int OVUpdateVisitFlag(OVRegPtr_s* list);
    int OVSetDeleteRFlag(int rootType);
    int OVDeleteRegFlag(OVRegPtr_s* list);
    int OVDeleteValueFlag(OVValuePtr_s* values);
    int OVGetCount();
    void OVGetFileCount(OVFilePtr_s* list, OVCounters_s* counters);
    int OVGetRCount(int rootType);
    void OVGetRegCount(OVRegPtr_s* list, OVCounters_s* counters);
    static int OVGetNextLevelTotal(OVFilePtr_s* list);
    static int OVGetNextLevelTotal(OVRegPtr_s* list);
    static int OVGetNextLevelChange(OVFilePtr_s* list);
    static int OVGetNextLevelChange(OVRegPtr_s* list);
    // Frequently changed items.
    bool OVFreqChangedFile(OVNode_s* node);
    void OVSetFreqChangeFlag(OVNode_s* node);
    bool OVFreqChangedValue(OVValuePtr_s* value);
    void OVSetFreqChangeFlag(OVValuePtr_s* value);
    bool OVFreqChangedKey(OVRegKey_s* key);
    static OVFileInfo_s* OVGetLastInfo(OVNode_s* node);
    static OVFileInfo_s* OVGetSecondLastInfo(OVNode_s* node);
    static OVRegValueInfo_s* OVGetLastInfo(OVValuePtr_s* value);
    static OVRegValueInfo_s* OVGetSecondLastInfo(OVValuePtr_s* value);
    static OVRegValueInfo_s* OVGetLastValueInfoP(OVRegValueInfo_s* history);
    // Retention of old instances.
    void OVPurgeFileTree();
    void OVPurgeChangeList();
    void OVPurgeFileInfo();
    void OVPurgeFileRInfo(OVFilePtr_s* list, OVNode_s* parentNode, OVVolume_s* volume);
    void OVPurgeRegInfo(int rootType);
    void OVPurgeRegRInfo(OVRegPtr_s* list, OVRegKey_s* parentKey, OVRegRoot_s* root);
    void OVPurgeRegValueInfo(OVValuePtr_s* value);
    // Frees of the registry side that the purge uses: a key with its subtree,
    // values and name; a value history with its names and data.
    void OVDeleteRegKey(OVRegKey_s* key);
    void OVDeleteValueLinkList(OVRegValueInfo_s* history);
    // Identifiers: parsing, printing, resolution, identifier and name of an item.
    int OVMakeOid_a(CString oid);
    void OVOidConvert_itos(char* out);
    char* OVMakeOidwithoutDOT(CString oid);
    int OVFileInstance();
    int OVRegInstance();
    int OVOidGetRegType();
    OVNode_s* OVGetFileNodePtr(CString oid);
    OVNode_s* OVgetFileTreePtr(CString oid);
    OVRegKey_s* OVOIDGetRegKeyPtr(CString oid);
    OVRegKey_s* OVgetRegTreePtr(CString oid);
    bool OVGetFullOid(OVNode_s* node, char* out);
    bool OVGetFullOid(OVRegKey_s* key, char* out);
    int OVMakeFullKeyName(char* out);
    int OVMakeFullKeyName(char* out, OVRegKey_s* key);

    // ---- change tree and local snapshot ----
    // Answers of OVTakeLocalSnap.
    static constexpr int kSnapDone = 0;          // stored and marked complete
    static constexpr int kSnapLocked = 1;        // another snapshot holds the lock; nothing changed
    static constexpr int kSnapNoStore = -1;      // no store to update (none yet, or the install flag is on)
    static constexpr int kSnapWriteFailed = -2;  // a store could not be written; not marked complete
    // m_errorCode after construction, beside -2 (no version), -3 (wrong version),
    // -4 and -5 (backup, recovery):
    static constexpr int kNoSnapManager = -6;         // the snapshot manager could not be reached
    static constexpr int kFirstSnapWriteFailed = -7;  // creator mode: the first snapshot could not be written
    static constexpr int kFirstSnapLocked = -8;       // creator mode: another snapshot holds the lock
    // Takes one snapshot of this machine and stores it (answers above).
    int OVTakeLocalSnap();
    // The first snapshot of this machine, into an empty store (creator mode).
    void OVCreateNewTree();
    // Frees both filter lists and reads "ovFilter.ov" and "ovRegFilter.ov" again.
    void OVInitializeFilters();
    // The change view of the compare pair: the newest pair is read from the
    // change-tree file when that file describes the store's newest snapshot,
    // any other pair (or a stale, short or foreign file) is built from the stores.
    void OVInitializeChangeView();
    void OVCreateChangeTree();
    void OVCleanUpUnChanged(OVVolume_s* volume, OVFilePtr_s* list);
    void OVCleanUpUnChanged(OVNode_s* node, OVFilePtr_s* list);
    void OVCleanUpUnChanged(OVRegRoot_s* root, OVRegPtr_s* list);
    void OVCleanUpUnChanged(OVRegKey_s* key, OVRegPtr_s* list);
    // "OVC" + rootId + ".ov" and its text head "OVC.txt"; 1 written, 0 failure.
    int OVWriteChangeTree();
    int OVCOpenFile(CString rootIdText);
    // 1 read; 0 no file, a damaged one, or one that does not describe the
    // newest snapshot of the store in memory (rootId, change records).
    int OVReadChangeTree();
    OVVolume_s* OVCVGetVolumePtr();
    OVRegRoot_s* OVCVGetRegRootPtr();
    // Clears the restored mark (freqChanged) of every key of every root.
    int OVInitRestoreFlag();
    int OVInitRestoreFlag(OVRegPtr_s* list);
    // The file-tree store header with `firstByte` at byte 0 (0 for the store,
    // 1 for the change-tree file) and the change times, to the store writer;
    // and the same read from the store reader into `head` (the caller frees
    // head->changeRecords). 1 done, 0 failure.
    int OVWriteStoreHead(std::uint8_t firstByte);
    int OVReadStoreHead(OVRootInfo_s* head, int* volumeCount, std::uint8_t* firstByte);

    // ---- change reports and search ----
    // The machine report "OVC" + "%m%d%y%H%M" + ".txt" in the working
    // directory for the compare pair (its path in m_reportPath); 1 written,
    // 0 the file could not be opened.
    int OVGenerateChangeReport();
    // The subtree report "OV" + identifier without dots + ".txt" of a volume,
    // registry root, folder or key; a new[] text with its path (at most 255
    // characters), or null when the identifier names nothing or the file
    // cannot be opened.
    char* OVGenerateChangeReport(CString oid);
    // Name match of the search: "*" is the only wildcard, case is ignored, and
    // a star skips to the first occurrence of the character after it.
    static bool OVNameMatch(const char* pattern, const char* name);
    // The first match below a start object (an identifier, or with
    // byIdentifier false a path such as C:\WINDOWS) in the full view (view 1)
    // or the change view (any other value); null when there is none.
    _oidPathList* OVFindFile(char* start, char* pattern, bool byIdentifier, int view);
    _oidPathList* OVFindRegistry(char* start, char* pattern, bool byIdentifier, int view);
    // The next match after a previous result, which it reuses and returns; null
    // when there is none, and then the list passed in has been freed.
    _oidPathList* OVFindNextMatch(CString unused, _oidPathList* previous, char* pattern, int view);
    static void OVFreeOidPathList(_oidPathList* list);

    // ---- browsing and navigation ----
    // Lists and records are new blocks the caller frees with the release
    // functions of engine/browse_records.h. Identifiers are checked whole
    // before use: a malformed one, one of another machine (component 0 is not
    // this tree's rootId), one of more than 50 components or one that names
    // nothing in the view gives null, never another object.
    // The snapshots, oldest first; null when there are none.
    OVChangeList_s* OVGetChangeList();
    // Change view (m_viewMode 1): the root level, or the children of an object
    // that are changed or have a change below. With fewer than two snapshots
    // the full view's listing.
    OVobjectInfo_s* OVGetNextLevel();
    OVobjectInfo_s* OVGetNextLevel(CString oid);
    // Full view (m_viewMode 2): the root level, or every child of an object.
    OVobjectInfo_s* OVFVGetNextLevel();
    OVobjectInfo_s* OVFVGetNextLevel(CString oid);
    // The state of a file or folder at the start of the compare pair and its
    // newest state (two records); null when the identifier names no node.
    OVobjectchangeInfo_s* OVGetFileInfo(CString oid);
    // One record per value of a key; null when it has none or names no key.
    OVRegChangeInfo_s* OVGetRegKeyInfo(CString oid);
    // The serial number of drive C (this machine's root id), and the root id
    // in "OVComputerInfo.ov" of the working directory (1 without the file).
    int OVGetRootID();
    int OVGetRootID(char* unused);
    // The folder or key a running scan is in (unchanged when neither).
    void OVGetCurrentProcessedObj(CString* out);
    // The next object, in tree order, whose change for the compare pair is of
    // `kind` (1 changed, 2 added, 3 deleted; other values mean 1), after the
    // object `start` names (empty: from the beginning); a one-record list, null
    // when none follows. The void forms start at the beginning with kind 1 and
    // set the view mode; the root level of the view must have been listed.
    OVobjectInfo_s* OVFindNextChange();
    OVobjectInfo_s* OVFindNextChange(CString start, int kind);
    OVobjectInfo_s* OVFVFindNextChange();
    OVobjectInfo_s* OVFVFindNextChange(CString start, int kind);

    // The per-object context behind the design's module-wide state.
    EngineContext& context() { return m_ctx; }
    const EngineContext& context() const { return m_ctx; }

private:
    void constructCommon(int step2Mode, const char* computerName, int rootId);
    void cleanWorkingDirectory();
    // Frees one node with its subtree and history.
    void releaseNode(OVNode_s* node);

    // ---- change tree and local snapshot ----
    // Where the machine report of the change view goes once that report exists.
    void writeMachineReportForChangeView();
    // Asks the snapshot manager to create the first snapshot; its answer.
    int requestFirstSnapshotFromManager();
    // Calls the test hook of the context at a named point.
    void reachCheckpoint(const char* point);
    // The later snapshot of every volume and root (steps 11 to 24); 1 done, 0 a
    // store could not be written.
    int snapshotFileSide();
    int snapshotRegistryRoot(int rootType);

    // ---- change reports and search ----
    int OVGenerateVolumeRpt(OVVolume_s* volume);
    int OVGenerateRegRpt(OVRegRoot_s* root);
    void OVGenerateFileReportHead(OVNode_s* node);
    void OVGenerateKeyReportHead(OVRegKey_s* key);
    int OVGenerateFileRpt(OVFilePtr_s* list, bool useRunningPath);
    int OVGenerateKeyRpt(OVRegPtr_s* list, bool useRunningPath);
    // The head shared by the machine and subtree reports.
    void writeReportHead();
    // One step of the search below parentOid, resuming after resumeOid when given.
    _oidPathList* OVSearchOidName(CString parentOid, CString resumeOid, char* pattern, TREE_TRAVERSAL traversal,
                                  int view, int skipResumed);
    // The path walk of OVFindFile and OVFindRegistry (byIdentifier false).
    _oidPathList* searchByPath(const char* start, char* pattern, bool files, int view);

    // ---- browsing and navigation ----
    // Checks an identifier whole and parses it into m_oid; its number of
    // components, or 0 when it is malformed, foreign or too deep.
    int checkedOid(const CString& oid);
    // One level of a view: the children of `list` passing `choice`, each
    // identified by `parentOid` + "." + its ordinal.
    OVobjectInfo_s* makeObjectInfoList(OVFilePtr_s* list, const std::string& parentOid, OV_GETOBJ_CHOICE choice);
    OVobjectInfo_s* makeObjectInfoList(OVRegPtr_s* list, const std::string& parentOid, OV_GETOBJ_CHOICE choice);
    // The root level of each view, and a deeper level of either.
    OVobjectInfo_s* changeViewRootLevel();
    OVobjectInfo_s* fullViewRootLevel();
    OVobjectInfo_s* deeperLevel(int components, bool fullView);
    // Full view: the registry root of a type with its keys in memory (a root
    // held with its header only is read whole), the file tree released first.
    OVRegRoot_s* fullViewRegRoot(int rootType);
    OVFileInfo_s* OVGetStartFileInfo(OVNode_s* node);
    OVRegValueInfo_s* OVGetStartKeyValueInfo(OVValuePtr_s* value);
    OVRegValueInfo_s* OVGetLastKeyValueInfo(OVValuePtr_s* value);
    OVRegChangeInfo_s* OVFillRegChangeInfo(OVRegValueInfo_s* last);
    void OVFillRootInfo();
    // The search of both views over volumes and roots (engine/change_navigation.cpp).
    OVobjectInfo_s* findNext(const CString& start, int kind, bool fullView);
    OVobjectInfo_s* OVNodeChanged(OVNode_s* node, int kind, const std::string& oid);
    OVobjectInfo_s* OVKeyChanged(OVRegKey_s* key, int kind, const std::string& oid);

    EngineContext m_ctx;
    OVMeAndParent m_foundFile;
    // ---- registry capture and store ----
    OVRegMeAndParent m_foundKey;
};
