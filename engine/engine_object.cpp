// Construction of the engine object: which machine it stands for, its
// settings, its directories, and the loading of the stored snapshot header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/ovtree.h"
#include "engine/settings.h"
#include "protocol/byte_codec.h"
#include "platform/files.h"
#include "platform/host.h"

namespace {

// The constructor forms, which differ only in steps 2, 4, 5 and 7.
enum ConstructMode { kLocal = 0, kCreator = 1, kNamed = 2, kRootId = 3 };

// Longest computer name kept, as the name buffers of the design hold 80 bytes.
constexpr std::size_t kComputerNameMax = 80;
// Longest version text: the store header keeps 34 characters of it, so a longer
// text would never match a store written with it.
constexpr std::size_t kVersionMax = 34;

std::string Truncated(const std::string& s, std::size_t n) {
    return s.size() <= n ? s : s.substr(0, n);
}

bool PathExists(const std::string& winPath) {
    return platform::GetFileAttributesA(winPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Decodes the data of "SNAPSHOTS LIMIT" the way the engine always has: each
// byte up to the first zero becomes one digit (below 10) or two digits (10 to
// 99, and so on modulo), at most 19 characters, and the leading decimal number
// of that text is the limit. A DWORD of 1 to 99 therefore reads as itself.
int DecodeSnapshotLimit(const std::vector<std::uint8_t>& data) {
    std::string digits;
    for (std::uint8_t b : data) {
        if (b == 0 || digits.size() >= 19) break;
        if (b < 10) {
            digits.push_back(static_cast<char>('0' + b));
        } else {
            digits.push_back(static_cast<char>('0' + (b / 10) % 10));
            if (digits.size() >= 19) break;
            digits.push_back(static_cast<char>('0' + b % 10));
        }
    }
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > 32) return 32;  // cut to 32 before the text can overflow
    }
    return static_cast<int>(value);
}

}  // namespace

OVTree::OVTree() { constructCommon(kLocal, nullptr, 0); }

OVTree::OVTree(bool) { constructCommon(kCreator, nullptr, 0); }

OVTree::OVTree(const char* computerName) { constructCommon(kNamed, computerName, 0); }

OVTree::OVTree(int rootId) { constructCommon(kRootId, nullptr, rootId); }

OVTree::~OVTree() {
    OVReleaseMemory();
    OVReleaseFilters();
    OVCloseErrorLog();
}

void OVTree::constructCommon(int mode, const char* computerName, int rootId) {
    // Step 1: the host name names the target machine; the sockets library of the
    // original needs no start-up here.
    if (mode == kCreator) m_ctx.creatorMode = true;
    m_ctx.targetComputerName = Truncated(platform::HostName(), kComputerNameMax);

    // Step 2. The rootId form stands for the local machine too, so its local
    // name is the host name like the others'.
    m_ctx.localComputerName = m_ctx.targetComputerName;
    if (mode == kNamed && computerName != nullptr) {
        m_ctx.targetComputerName = Truncated(computerName, kComputerNameMax);
    }

    // Step 3.
    OVGetWorkingDir();

    // Step 5 comes before step 4 here: the description written in step 4 carries
    // the rootId, and a later object constructed with this machine's own name
    // reads its rootId back from that file.
    const bool targetIsLocal = m_ctx.targetComputerName == m_ctx.localComputerName;
    if (mode == kRootId) {
        m_root.rootId = rootId;
    } else if (mode == kNamed && !targetIsLocal) {
        m_root.rootId = 1;
        const std::string path = platform::HostPath(m_ctx.workDir + "\\OVComputerInfo.ov");
        if (FileHandle f{std::fopen(path.c_str(), "rb")}) {
            std::uint8_t b[4];
            if (std::fread(b, 1, 4, f.get()) == 4) {
                m_root.rootId = static_cast<int>(codec::GetU32(b));
            }
        }
    } else {
        DWORD serial = 0;
        if (!platform::GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
            serial = 0;
        }
        m_root.rootId = static_cast<int>(serial);
    }

    // Step 4.
    if (mode != kNamed || targetIsLocal) OVWriteComputerInfo();

    // Step 6.
    m_statusText[0] = '\0';
    m_reportPath[0] = '\0';
    m_statusFresh = 0;
    m_errorCode = 0;

    // Step 7.
    if (mode != kRootId) cleanWorkingDirectory();

    // Step 8.
    OVTreeInit();
}

void OVTree::cleanWorkingDirectory() {
    if (m_ctx.workDir.empty()) return;
    const std::string errorLog = m_ctx.workDir + "\\errorLog.txt";
    platform::DeleteFileA(errorLog.c_str());
    platform::FileFind finder;
    bool more = finder.FindFile(m_ctx.workDir + "\\OV*.txt");
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDirectory()) continue;
        const std::string name = finder.GetFileName();
        if (name.size() < 6 || name.compare(0, 2, "OV") != 0 ||
            name.compare(name.size() - 4, 4, ".txt") != 0) {
            continue;
        }
        const std::string path = m_ctx.workDir + "\\" + name;
        platform::DeleteFileA(path.c_str());
    }
}

void OVTree::OVTreeInit() {
    m_oid[0] = m_root.rootId;
    m_fileTreeLoaded = false;
    OVOpenErrorLog();

    if (!OVGetVersion()) {
        m_errorCode = -2;
        std::snprintf(m_statusText, sizeof m_statusText, "%s", "error getting version info from registry");
        return;
    }

    for (int i = 0; i < OV_VOLUME_SLOTS; ++i) {
        m_root.volumes[i] = nullptr;
        m_volumeIds[i] = 0;
        m_root.volumeCounts[i] = OVRootCount_s{};
    }
    for (int i = 0; i < 3; ++i) {
        m_root.regRoots[i] = nullptr;
        m_regTreeLoaded[i] = false;
        m_regRootIds[i] = 0;
        m_root.regRootCounts[i] = OVRootCount_s{};
    }

    for (int i = 1; i < OV_MAX_DEPTH; ++i) m_oid[i] = 0;
    OVInitRunningPtr();
    m_statusText[0] = '\0';
    m_statusFresh = 0;
    m_snapTime = CTime::GetCurrentTime();

    OVReleaseFilters();
    m_fileFilters = OVCreateFilters();

    OVGetSnapShotToKeep();
    OVCreateTree();
}

int OVTree::OVGetWorkingDir() {
    bool opened = false;
    const std::vector<settings::Value> values = settings::EnumerateVisible(&opened);
    if (!opened) {
        m_ctx.localDir.clear();
        return 0;
    }
    std::string serverName;
    std::string workingDirectory;
    if (const settings::Value* v = settings::FindValue(values, "Server Name", false)) serverName = v->text();
    if (const settings::Value* v = settings::FindValue(values, "Working Directory", false)) {
        workingDirectory = v->text();
    }
    m_ctx.serverName = serverName;

    m_ctx.networkMode = false;
    m_ctx.storeWritable = false;
    m_ctx.storeUnavailable = false;
    std::string storeDir;
    if (!serverName.empty()) {
        m_ctx.networkMode = true;
        storeDir = "\\\\" + serverName + "\\OvStore";
    } else {
        storeDir = workingDirectory;
    }

    m_ctx.localDir.clear();
    if (!workingDirectory.empty()) {
        m_ctx.localDir = workingDirectory + "\\" + m_ctx.localComputerName;
        if (!PathExists(m_ctx.localDir)) {
            LONG error = ERROR_SUCCESS;
            if (!platform::CreateDirectoryA(m_ctx.localDir.c_str(), &error)) {
                // Nothing can be stored; say why where a person will see it, since
                // the error log would live in the folder that cannot be made.
                std::fprintf(stderr, "snapcore: cannot create the working folder %s: %s\n",
                             m_ctx.localDir.c_str(), platform::ErrorMessageText(error).c_str());
                std::snprintf(m_statusText, sizeof m_statusText, "cannot create the working folder %s",
                              m_ctx.localDir.c_str());
                return 0;
            }
        }
    }

    m_ctx.storeDir = storeDir + "\\" + m_ctx.targetComputerName;

    if (m_ctx.networkMode) {
        if (!PathExists(m_ctx.storeDir)) {
            m_ctx.storeUnavailable = true;
        } else {
            const std::string probe = platform::HostPath(m_ctx.storeDir + "\\ovtest.ov");
            FileHandle f{probe.empty() ? nullptr : std::fopen(probe.c_str(), "wb")};
            if (f) {
                m_ctx.storeWritable = true;
                m_ctx.storeUnavailable = false;
            } else {
                m_ctx.storeWritable = false;
                m_ctx.storeUnavailable = true;
                settings::SetString("Network Status", "1");
            }
        }
    }

    m_ctx.workDir = (m_ctx.networkMode && m_ctx.storeWritable) ? m_ctx.storeDir : m_ctx.localDir;
    if (m_ctx.targetComputerName == m_ctx.localComputerName) m_ctx.workDir = m_ctx.localDir;
    return 1;
}

int OVTree::OVGetVersion() {
    const std::vector<settings::Value> values = settings::EnumerateVisible();
    const settings::Value* v = settings::FindValue(values, "SNAPSHOT VERSION", true);
    if (v == nullptr) return 0;
    std::string text = Truncated(v->text(), 79);
    if (text.size() > kVersionMax) {
        // The store header has room for 34 characters; keeping more would make
        // every store written with this text look like another version.
        const std::string line = "SNAPSHOT VERSION \"" + text + "\" is longer than " +
                                 std::to_string(kVersionMax) + " characters; its first " +
                                 std::to_string(kVersionMax) + " are used\n";
        OVLogError(line.c_str());
        text.resize(kVersionMax);
    }
    m_ctx.version = text;
    return 1;
}

int OVTree::OVGetSnapShotToKeep() {
    m_snapshotsToKeep = 4;
    bool opened = false;
    const std::vector<settings::Value> values = settings::EnumerateVisible(&opened);
    if (!opened) return 0;
    if (const settings::Value* v = settings::FindValue(values, "SNAPSHOTS LIMIT", true)) {
        const int limit = DecodeSnapshotLimit(v->data);
        if (limit <= 0) {
            // A limit of 0 would drop every change record and restart instance
            // numbers while old states keep theirs; the default is kept instead.
            OVLogError("SNAPSHOTS LIMIT reads as 0; the default of 4 snapshots is kept\n");
        } else {
            m_snapshotsToKeep = limit;
        }
    }
    return 1;
}

bool OVTree::OVInstallFlagOn() { return settings::QueryDword("Install Flag").has_value(); }

// OVCreateTree, the last step, is with the snapshot procedures (local_snapshot.cpp).
