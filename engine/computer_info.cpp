// The machine description "OVComputerInfo.ov": one 332-byte record per machine,
// little-endian, written whole at every construction for the local machine.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ovtree.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "platform/host.h"
#include "protocol/byte_codec.h"

namespace {

// The record is 332 bytes because the last field, the page-file total at 328, is 4 bytes wide; the
// service pack text takes 192 to 320.
constexpr std::size_t kRecordSize = 332;

// Field offsets of the record.
constexpr std::size_t kRootId = 0;
// Each text field fills the gap to the next offset: the name spans 4 to 84 (80 bytes), the address
// 84 to 168 (84 bytes).
constexpr std::size_t kComputerName = 4;
constexpr std::size_t kIpAddress = 84;
constexpr std::size_t kProgressTime = 168;
constexpr std::size_t kPageSize = 172;
constexpr std::size_t kProcessors = 176;
constexpr std::size_t kProcessorType = 180;
constexpr std::size_t kOsMajor = 184;
constexpr std::size_t kOsMinor = 188;
constexpr std::size_t kServicePack = 192;
constexpr std::size_t kPhysical = 320;
constexpr std::size_t kVirtual = 324;
constexpr std::size_t kPageFile = 328;

}  // namespace

// Opening with "wb" truncates the file, so after each call it holds just the local machine's
// record; nothing is written when no local directory is set.
void OVTree::OVWriteComputerInfo() {
    if (m_ctx.localDir.empty()) return;
    const platform::MachineDescription machine = platform::DescribeMachine();
    codec::ByteWriter record(kRecordSize);
    record.i32(kRootId, m_root.rootId);
    record.text(kComputerName, 80, m_ctx.localComputerName);
    record.text(kIpAddress, 84, platform::HostIPv4Address());
    // A missing "Progress Time" setting is stored as 0.
    record.u32(kProgressTime, settings::QueryDword("Progress Time").value_or(0));
    record.u32(kPageSize, machine.pageSize);
    record.u32(kProcessors, machine.processorCount);
    record.u32(kProcessorType, machine.processorType);
    record.u32(kOsMajor, machine.osMajor);
    record.u32(kOsMinor, machine.osMinor);
    record.text(kServicePack, 128, machine.servicePack);
    record.u32(kPhysical, machine.totalPhysical);
    record.u32(kVirtual, machine.totalVirtual);
    record.u32(kPageFile, machine.totalPageFile);

    // A failure to write the description is silent, as the design has it.
    const std::string path = platform::HostPath(m_ctx.localDir + "\\OVComputerInfo.ov");
    if (path.empty()) return;
    FileHandle f{std::fopen(path.c_str(), "wb")};
    if (!f) return;
    std::fwrite(record.data(), 1, record.size(), f.get());
}

// n counts records from 1; records are read in turn and only the n-th is kept, so a file shorter
// than n records (n = 3 needs 996 bytes) gives 0 and leaves name untouched.
short OVTree::GetDomainCompNames(int n, char* name) {
    if (name == nullptr || n < 1) return 0;
    const std::optional<std::string> workingDirectory = settings::QueryString("Working Directory");
    if (!workingDirectory) return 0;
    const std::string path = platform::HostPath(*workingDirectory + "\\OVComputerInfo.ov");
    if (path.empty()) return 0;
    FileHandle f{std::fopen(path.c_str(), "rb")};
    if (!f) return 0;
    std::uint8_t record[kRecordSize];
    for (int i = 1; i <= n; ++i) {
        if (std::fread(record, 1, kRecordSize, f.get()) != kRecordSize) return 0;
    }
    codec::ByteReader reader(record, kRecordSize);
    const std::string text = reader.textAt(kComputerName, 80);
    // The copy includes the terminator, so name must have room for the text plus one byte.
    std::memcpy(name, text.c_str(), text.size() + 1);
    return 1;
}

// __DATE__ has the form "Mmm dd yyyy", 11 characters, so 12 bytes hold it with its terminator;
// text must have room for 12. The result is 0 whether or not text was given.
int OVTree::GetSnapcoreBuildDate(char* text) {
    if (text != nullptr) std::snprintf(text, 12, "%s", __DATE__);
    return 0;
}
