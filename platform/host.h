// Facts about the host: its name, its IPv4 address and the machine description
// that the engine records for every machine.
//
// Sources on Linux: gethostname; the first IPv4 address of the host name
// outside 127.0.0.0/8 (else 127.0.0.1); page size and processor count from
// sysconf; the processor type in Win32 numbering (8664 for x86-64, 386 for
// x86, 0xAA64 for arm64, 0 when unknown); operating-system major and minor
// version from the kernel release ("6.1.0-18-amd64" gives 6 and 1); the
// "service pack" text from PRETTY_NAME in /etc/os-release; memory from
// /proc/meminfo; the page file is swap. Values beyond 32 bits are clamped to
// 0xFFFFFFFF.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace platform {

struct MachineDescription {
    DWORD pageSize = 0;
    DWORD processorCount = 0;
    DWORD processorType = 0;
    DWORD osMajor = 0;
    DWORD osMinor = 0;
    std::string servicePack;       // PRETTY_NAME, "" when unknown
    DWORD totalPhysical = 0;       // bytes, clamped
    DWORD totalVirtual = 0;        // bytes of user address space, clamped
    DWORD totalPageFile = 0;       // bytes of swap, clamped
};

// Host name as gethostname gives it; "" when it cannot be read.
std::string HostName();
// Dotted IPv4 text of the host (see above).
std::string HostIPv4Address();
// The description of this machine.
MachineDescription DescribeMachine();

// Parsers behind DescribeMachine, exposed for tests with fixed texts.
bool ParseKernelRelease(const std::string& release, DWORD* major, DWORD* minor);
std::string ParsePrettyName(const std::string& osReleaseText);
// Value of a "Key:   N kB" line of /proc/meminfo text, in bytes; false when absent.
bool ParseMeminfoBytes(const std::string& meminfoText, const std::string& key,
                       unsigned long long* bytes);

}  // namespace platform
