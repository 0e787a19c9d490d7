// The machine report and the subtree report of the compare pair.
//
// The machine report ("OVC" + "%m%d%y%H%M" + ".txt" in the working directory)
// lists every volume and registry root; the subtree report ("OV" + identifier
// without dots + ".txt") one volume, root, folder or key and what is below it.
// Both walk the forest as the compare phase left it: an item's
// reportChangeType says whether it is listed, and the counts of the sections
// are the report counts of the pair. Everything goes through the one report
// stream of the context and the ReportWriter, so every "\n" is stored as
// "\r\n" (and the "\r\n" the item lines hold as "\r\r\n", which readers of
// these reports expect).
//
// Whole-volume and whole-root sections name items by the running path (the
// per-depth tables the walk fills); subtree reports by walking up from each
// item. A file's two ways give the same text; a key's running path is the
// path below its root with a backslash after every name, its own full name
// starts with the root's name.
#include <cstring>
#include <memory>
#include <string>

#include "engine/ovtree.h"
#include "engine/report_writer.h"
#include "platform/files.h"
#include "protocol/byte_codec.h"

namespace {

constexpr const char* kReportTime = "%B %d,%Y %X";
constexpr const char* kReportNameTime = "%m%d%y%H%M";
constexpr const char* kDashes = "---------------------------------\n";
constexpr std::size_t kComputerNameShown = 79;
constexpr std::size_t kReturnedPathMax = 255;
constexpr int kReportedRegRoots = 3;
// Caller buffers of the full-name makers: a node's name takes 200 bytes, the
// running key path up to 1024.
constexpr std::size_t kNameBuffer = 1024;

// Closes the report stream on every way out of a report.
class OpenReport {
public:
    OpenReport(EngineContext& ctx, const std::string& winPath) : ctx_(ctx) {
        const std::string host = platform::HostPath(winPath);
        // Written in binary: the ReportWriter does the text-mode line ends, the
        // same on every system. Other writers are kept out by the one stream
        // per engine object; a report is opened and closed within one call.
        if (!host.empty()) ctx_.reportFile = FileHandle(std::fopen(host.c_str(), "wb"));
    }
    ~OpenReport() { ctx_.reportFile.reset(); }
    OpenReport(const OpenReport&) = delete;
    OpenReport& operator=(const OpenReport&) = delete;
    bool ok() const { return ctx_.reportFile != nullptr; }

private:
    EngineContext& ctx_;
};

}  // namespace

// ---------------------------------------------------------------- reports

void OVTree::writeReportHead() {
    const int from = m_compareFrom < 0 ? 0 : m_compareFrom;
    // A compare instance the change list does not hold (a pair set by hand, or
    // a list purged under it) has no time to show: the head then names the
    // instance as "instance N (no record)".
    auto when = [this](int instance) {
        const ovChangeRecord_s* record = OVGetChangeRecord(instance);
        if (record == nullptr) return "instance " + std::to_string(instance) + " (no record)";
        return std::string(record->time.Format(kReportTime));
    };
    const std::string computer(m_root.computerName);
    const std::size_t shown = codec::Utf8PrefixLength(computer, kComputerNameShown);
    std::string head = "\n\n\n Change Report between start time-";
    head += when(from);
    head += " and end time- ";
    head += when(m_compareTo);
    head += "\n Computer: ";
    head.append(computer, 0, shown);
    head += "\n----------------------------------------------\n\n";
    ReportWriter(m_ctx.reportFile.get()).write(head);
}

int OVTree::OVGenerateChangeReport() {
    m_reportPath[0] = '\0';
    OVInitRunningPtr();
    m_ctx.writeDepth = 0;
    // One report at a time: a snapshot report still open is never cut short.
    if (m_ctx.reportFile) return 0;

    const std::string path =
        m_ctx.workDir + "\\OVC" + std::string(CTime::GetCurrentTime().Format(kReportNameTime)) + ".txt";
    const std::size_t kept = codec::Utf8PrefixLength(path, sizeof m_reportPath - 1);
    std::memcpy(m_reportPath, path.data(), kept);
    m_reportPath[kept] = '\0';

    const OpenReport report(m_ctx, path);
    if (!report.ok()) return 0;
    writeReportHead();
    const int from = m_compareFrom < 0 ? 0 : m_compareFrom;
    if (from == m_compareTo) {
        ReportWriter(m_ctx.reportFile.get()).write("\nTHERE ARE NO CHANGES\n");
        return 1;
    }
    for (OVVolume_s* volume : m_root.volumes) {
        if (volume != nullptr) OVGenerateVolumeRpt(volume);
    }
    for (int rootType = 1; rootType <= kReportedRegRoots; ++rootType) {
        OVRegRoot_s* root = m_root.regRoots[rootType - 1];
        if (root == nullptr) continue;
        OVInitRunningPtr();
        OVGenerateRegRpt(root);
    }
    OVInitRunningPtr();
    m_ctx.writeDepth = 0;
    return 1;
}

char* OVTree::OVGenerateChangeReport(CString oid) {
    if (oid.empty() || m_ctx.reportFile) return nullptr;
    m_oid[0] = m_root.rootId;
    const int components = OVMakeOid_a(oid);
    if (components < 2) return nullptr;

    // The object is found before the file is made, so that an identifier that
    // names nothing leaves no empty report behind.
    OVVolume_s* volume = nullptr;
    OVRegRoot_s* root = nullptr;
    OVNode_s* node = nullptr;
    OVRegKey_s* key = nullptr;
    if (components == 2) {
        if (OVFileInstance()) {
            volume = m_viewMode == 1 ? OVCVGetVolumePtr() : OVGetVolumePtr();
        } else if (OVRegInstance()) {
            root = m_viewMode == 1 ? OVCVGetRegRootPtr() : OVGetRegRootPtr();
        }
    } else if (OVFileInstance()) {
        node = OVgetFileTreePtr(oid);
    } else if (OVRegInstance()) {
        key = OVgetRegTreePtr(oid);
    }
    if (volume == nullptr && root == nullptr && node == nullptr && key == nullptr) return nullptr;

    const std::unique_ptr<char[]> noDots(OVMakeOidwithoutDOT(oid));
    const std::string path = m_ctx.workDir + "\\OV" + noDots.get() + ".txt";
    {
        const OpenReport report(m_ctx, path);
        if (!report.ok()) return nullptr;
        writeReportHead();
        OVInitRunningPtr();
        m_ctx.writeDepth = 0;
        if (volume != nullptr) {
            OVGenerateVolumeRpt(volume);
        } else if (root != nullptr) {
            OVGenerateRegRpt(root);
        } else if (node != nullptr) {
            OVGenerateFileReportHead(node);
            OVGenerateFileRpt(node->children, false);
        } else {
            OVGenerateKeyReportHead(key);
            OVGenerateKeyRpt(key->children, false);
        }
        OVInitRunningPtr();
        m_ctx.writeDepth = 0;
    }

    const std::size_t kept = codec::Utf8PrefixLength(path, kReturnedPathMax);
    char* out = new char[kept + 1];
    std::memcpy(out, path.data(), kept);
    out[kept] = '\0';
    return out;
}

// ---------------------------------------------------------------- sections

int OVTree::OVGenerateVolumeRpt(OVVolume_s* volume) {
    if (volume == nullptr) return 1;
    std::string head;
    AppendFormat(head, "\nChange report for drive - %c\n", volume->driveLetter);
    AppendFormat(head, "total number of files : %d\n", volume->total);
    AppendFormat(head, "number of files changed: %d\n", volume->changed);
    AppendFormat(head, "number of files deleted: %d\n", volume->deleted);
    AppendFormat(head, "number of files added: %d\n", volume->added);
    head += kDashes;
    ReportWriter(m_ctx.reportFile.get()).write(head);

    m_curVolume = volume;
    // The volume is depth 1 of the running path; its top list is depth 2.
    m_ctx.writeDepth = 1;
    return OVGenerateFileRpt(volume->children, true);
}

int OVTree::OVGenerateRegRpt(OVRegRoot_s* root) {
    if (root == nullptr) return 1;
    std::string head;
    AppendFormat(head, "\nChange report for registry - %s\n", RegRootName(root->rootType));
    AppendFormat(head, "number of keys: %d\n", root->total);
    AppendFormat(head, "number of keys changed: %d\n", root->changed);
    AppendFormat(head, "number of keys deleted: %d\n", root->deleted);
    AppendFormat(head, "number of keys added: %d\n", root->added);
    head += kDashes;
    ReportWriter(m_ctx.reportFile.get()).write(head);

    m_curRegRoot = root;
    // The root is depth 0 of the running key path; its top keys are depth 1.
    m_ctx.writeDepth = 0;
    return OVGenerateKeyRpt(root->children, true);
}

namespace {

// The head of a subtree report; keys use the same words as folders.
template <class Item>
std::string SubtreeHead(const char* fullName, const Item& item) {
    std::string head = "\nChange report for  - ";
    AppendFormat(head, " %s\n", fullName);
    AppendFormat(head, "total number of files : %d\n", item.totalBelow);
    AppendFormat(head, "number of files changed: %d\n", item.changedBelowCount);
    AppendFormat(head, "number of files deleted: %d\n", item.deletedBelowCount);
    AppendFormat(head, "number of files added: %d\n", item.addedBelowCount);
    head += kDashes;
    return head;
}

const char* LineEnd(int reportChangeType) {
    switch (reportChangeType) {
        case OV_CHANGED: return " is changed\r\n ";
        case OV_ADDED: return " is added\r\n ";
        case OV_DELETED: return " is deleted\r\n ";
        default: return nullptr;
    }
}

}  // namespace

void OVTree::OVGenerateFileReportHead(OVNode_s* node) {
    if (node == nullptr) return;
    char name[kNameBuffer];
    OVMakeFullFileName(name, node);
    ReportWriter(m_ctx.reportFile.get()).write(SubtreeHead(name, *node));
}

void OVTree::OVGenerateKeyReportHead(OVRegKey_s* key) {
    if (key == nullptr) return;
    char name[kNameBuffer];
    OVMakeFullKeyName(name, key);
    ReportWriter(m_ctx.reportFile.get()).write(SubtreeHead(name, *key));
}

// Depth first, an item before its children. The depth stays within the
// per-depth tables: the readers never build a deeper tree, and a deeper one
// made otherwise is reported down to the last level the tables hold.
int OVTree::OVGenerateFileRpt(OVFilePtr_s* list, bool useRunningPath) {
    if (m_ctx.writeDepth + 1 >= OV_MAX_DEPTH) return 1;
    ++m_ctx.writeDepth;
    char name[kNameBuffer];
    for (OVFilePtr_s* cell = list; cell != nullptr; cell = cell->next) {
        OVNode_s* node = cell->node;
        if (node == nullptr) continue;
        m_fileAtDepth[m_ctx.writeDepth] = node;
        if (const char* end = LineEnd(node->reportChangeType)) {
            if (useRunningPath) {
                OVMakeFullFileName(name);
            } else {
                OVMakeFullFileName(name, node);
            }
            ReportWriter(m_ctx.reportFile.get()).write(std::string(name) + end);
            if (node->reportChangeType == OV_CHANGED) {
                OVWriteChangeInfo(OVGetStartFileInfo(node), OVGetLastInfo(node->history));
            }
        }
        if (node->children != nullptr) OVGenerateFileRpt(node->children, useRunningPath);
    }
    --m_ctx.writeDepth;
    return 1;
}

int OVTree::OVGenerateKeyRpt(OVRegPtr_s* list, bool useRunningPath) {
    if (m_ctx.writeDepth + 1 >= OV_MAX_DEPTH) return 1;
    ++m_ctx.writeDepth;
    char name[kNameBuffer];
    for (OVRegPtr_s* cell = list; cell != nullptr; cell = cell->next) {
        OVRegKey_s* key = cell->key;
        if (key == nullptr) continue;
        m_keyAtDepth[m_ctx.writeDepth] = key;
        if (const char* end = LineEnd(key->reportChangeType)) {
            if (useRunningPath) {
                OVMakeFullKeyName(name);
            } else {
                OVMakeFullKeyName(name, key);
            }
            ReportWriter(m_ctx.reportFile.get()).write(std::string(name) + end);
            for (OVValuePtr_s* value = key->values; value != nullptr; value = value->next) {
                OVRegValueInfo_s* newest = OVGetLastKeyValueInfo(value);
                if (newest == nullptr) continue;
                if (key->reportChangeType == OV_ADDED) {
                    OVWriteKeyAddInfo(newest);
                    continue;
                }
                // A changed key lists the values that changed in the newest
                // snapshot only, whatever the pair.
                if (key->reportChangeType != OV_CHANGED || newest->instance != m_root.currentInstance) continue;
                switch (newest->changeType) {
                    case OV_CHANGED: OVWriteChangeInfo(OVGetStartKeyValueInfo(value), newest); break;
                    case OV_ADDED: OVWriteKeyAddInfo(newest); break;
                    case OV_DELETED: OVWriteKeyDeleteInfo(newest); break;
                    default: break;
                }
            }
        }
        if (key->children != nullptr) OVGenerateKeyRpt(key->children, useRunningPath);
    }
    --m_ctx.writeDepth;
    return 1;
}
