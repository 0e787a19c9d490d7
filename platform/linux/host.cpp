// Host facts: name, IPv4 address and the machine description.
#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/host.h"

namespace platform {

namespace {

// Deleter for the getaddrinfo list, so the list is freed on every way out of the address loop,
// including the early return of a found address.
struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// Saturates instead of wrapping: 8 GiB (8589934592) comes back as 0xFFFFFFFF (4294967295), not as
// the low 32 bits.
DWORD Clamp32(unsigned long long v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v);
}

// A missing or unreadable file gives an empty string, which the parsers below treat the same as
// text with no matching line.
std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    if (in) ss << in.rdbuf();
    return ss.str();
}

// Compares uname's machine string exactly; any machine not listed maps to 0.
DWORD ProcessorTypeOf(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return 8664;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return 386;
    if (machine == "aarch64" || machine == "arm64") return 0xAA64;
    return 0;
}

}  // namespace

std::string HostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is passed, so the zero-filled last byte always ends the
    // string, even if the name was truncated.
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return "";
    return buf;
}

std::string HostIPv4Address() {
    const std::string name = HostName();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    // Only IPv4 results are asked for; an empty host name or a failed lookup skips straight to the
    // loopback fallback.
    if (!name.empty() && ::getaddrinfo(name.c_str(), nullptr, &hints, &raw) == 0) {
        std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
        for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
            if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;  // loopback
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) != nullptr) return text;
        }
    }
    return "127.0.0.1";
}

// Reads only the leading "major.minor" digits: "6.8.0-45-generic" gives 6 and 8, and the rest is
// ignored. "6" alone or "x.1" fails. On failure neither output is written, so callers keep their
// defaults.
bool ParseKernelRelease(const std::string& release, DWORD* major, DWORD* minor) {
    size_t i = 0;
    auto number = [&](DWORD* out) {
        const size_t start = i;
        unsigned long long v = 0;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            v = v * 10 + static_cast<unsigned>(release[i] - '0');
            // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiply, and
            // v*10+9 still fits in 64 bits.
            if (v > 0xFFFFFFFFull) return false;
            ++i;
        }
        if (i == start) return false;
        *out = static_cast<DWORD>(v);
        return true;
    };
    DWORD ma = 0, mi = 0;
    if (!number(&ma) || i >= release.size() || release[i] != '.') return false;
    ++i;
    if (!number(&mi)) return false;
    if (major != nullptr) *major = ma;
    if (minor != nullptr) *minor = mi;
    return true;
}

// Uses the first line that starts with PRETTY_NAME=, after trimming trailing CR and spaces. For
// example, PRETTY_NAME="My \"OS\" 1" yields My "OS" 1. An unquoted value is returned as it stands.
std::string ParsePrettyName(const std::string& osReleaseText) {
    std::istringstream in(osReleaseText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            const char quote = v.front();
            std::string out;
            // Walks only the bytes between the quotes. Because of the i + 2 bound, a backslash
            // just before the closing quote is kept as a literal character.
            for (size_t i = 1; i + 1 < v.size(); ++i) {
                // Shell quoting: inside double quotes a backslash escapes the next character.
                if (quote == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
                out += v[i];
            }
            return out;
        }
        return v;
    }
    return "";
}

// The key must be followed directly by ':', so "MemTotal" does not match a "MemTotalX:" line.
// "MemTotal:  16384 kB" gives 16777216. Without a unit the scale is 1. Only the first matching
// line counts, and an unparsable number there returns false.
bool ParseMeminfoBytes(const std::string& meminfoText, const std::string& key,
                       unsigned long long* bytes) {
    std::istringstream in(meminfoText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') {
            continue;
        }
        std::istringstream fields(line.substr(key.size() + 1));
        unsigned long long value = 0;
        std::string unit;
        if (!(fields >> value)) return false;
        fields >> unit;
        unsigned long long scale = 1;
        if (unit == "kB" || unit == "KB") scale = 1024;
        else if (unit == "MB") scale = 1024ull * 1024;
        else if (unit == "GB") scale = 1024ull * 1024 * 1024;
        // A product that would overflow is reported as ULLONG_MAX.
        if (bytes != nullptr) *bytes = value > ULLONG_MAX / scale ? ULLONG_MAX : value * scale;
        return true;
    }
    return false;
}

// Every field falls back on failure. The page size falls back to 4096 and the CPU count to 1. If
// uname fails or a meminfo line is missing, the affected fields keep MachineDescription's own
// initial values.
MachineDescription DescribeMachine() {
    MachineDescription d;
    const long page = ::sysconf(_SC_PAGESIZE);
    d.pageSize = page > 0 ? Clamp32(static_cast<unsigned long long>(page)) : 4096;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    d.processorCount = cpus > 0 ? Clamp32(static_cast<unsigned long long>(cpus)) : 1;
    utsname u{};
    if (::uname(&u) == 0) {
        d.processorType = ProcessorTypeOf(u.machine);
        ParseKernelRelease(u.release, &d.osMajor, &d.osMinor);
    }
    d.servicePack = ParsePrettyName(ReadText("/etc/os-release"));
    // Falls back to the second os-release location only when the first gives no name, missing file
    // included.
    if (d.servicePack.empty()) d.servicePack = ParsePrettyName(ReadText("/usr/lib/os-release"));
    const std::string meminfo = ReadText("/proc/meminfo");
    unsigned long long v = 0;
    // Both sizes pass through Clamp32, so anything of 4 GiB or more reads as 0xFFFFFFFF.
    if (ParseMeminfoBytes(meminfo, "MemTotal", &v)) d.totalPhysical = Clamp32(v);
    if (ParseMeminfoBytes(meminfo, "SwapTotal", &v)) d.totalPageFile = Clamp32(v);
    // The user address space of a 64-bit process (47 bits) is far beyond 32.
    d.totalVirtual = sizeof(void*) >= 8 ? 0xFFFFFFFFu : 0xC0000000u;
    return d;
}

}  // namespace platform
