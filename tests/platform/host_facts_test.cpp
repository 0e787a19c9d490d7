// Host facts: the parsers on fixed texts, and the live values against what
// the system itself says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/host.h"

namespace {

// Each release string either parses to the listed major and minor or is rejected: "6" lacks a
// minor part, "x.1" has a non-digit major, and "99999999999.1" has a major above the DWORD range.
TEST(HostParsers, KernelRelease) {
    const struct {
        const char* release;
        bool ok;
        DWORD major, minor;
    } cases[] = {
        {"6.1.0-18-amd64", true, 6, 1},
        {"5.15.133.1-microsoft-standard-WSL2", true, 5, 15},
        {"4.9", true, 4, 9},
        {"6", false, 0, 0},
        {"", false, 0, 0},
        {"x.1", false, 0, 0},
        {"99999999999.1", false, 0, 0},
    };
    for (const auto& k : cases) {
        // Both outputs start at 77, so a rejected string is seen to leave them untouched rather
        // than zeroed.
        DWORD major = 77, minor = 77;
        EXPECT_EQ(platform::ParseKernelRelease(k.release, &major, &minor), k.ok) << k.release;
        EXPECT_EQ(major, k.ok ? k.major : 77u) << k.release;
        EXPECT_EQ(minor, k.ok ? k.minor : 77u) << k.release;
    }
}

// PRETTY_NAME is picked out among other keys. Double quotes, single quotes and a trailing CR are
// stripped, and \" inside quotes becomes a plain quote. A key that merely ends in PRETTY_NAME does
// not count, so that text gives an empty result, as empty text does.
TEST(HostParsers, PrettyName) {
    EXPECT_EQ(platform::ParsePrettyName("NAME=\"Debian GNU/Linux\"\n"
                                        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                        "ID=debian\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(platform::ParsePrettyName("PRETTY_NAME='Single quoted'\n"), "Single quoted");
    EXPECT_EQ(platform::ParsePrettyName("PRETTY_NAME=Bare\r\n"), "Bare");
    EXPECT_EQ(platform::ParsePrettyName("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), "Say \"hi\"");
    EXPECT_EQ(platform::ParsePrettyName("NOT_PRETTY_NAME=\"x\"\nNAME=y\n"), "");
    EXPECT_EQ(platform::ParsePrettyName(""), "");
}

TEST(HostParsers, MeminfoBytes) {
    const std::string text =
        "MemTotal:       16318468 kB\n"
        "MemFree:         1234 kB\n"
        "SwapTotal:             0 kB\n"
        "HugePages_Total:       0\n";
    // v starts at 1 so a success that stores 0 can be told from an untouched output.
    unsigned long long v = 1;
    // kB lines are scaled to bytes, e.g. 16318468 kB gives 16318468 * 1024; the unitless
    // HugePages_Total line still parses, though with 0 the test cannot show whether it is scaled.
    ASSERT_TRUE(platform::ParseMeminfoBytes(text, "MemTotal", &v));
    EXPECT_EQ(v, 16318468ull * 1024);
    ASSERT_TRUE(platform::ParseMeminfoBytes(text, "SwapTotal", &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(platform::ParseMeminfoBytes(text, "HugePages_Total", &v));
    EXPECT_EQ(v, 0u);
    // "Mem" is a prefix of both MemTotal and MemFree, yet neither may match it.
    EXPECT_FALSE(platform::ParseMeminfoBytes(text, "Mem", &v)) << "a key is matched whole";
    EXPECT_FALSE(platform::ParseMeminfoBytes(text, "Buffers", &v));
}

TEST(HostFacts, NameAndAddress) {
    char buf[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminating zero even if the name
    // is cut short.
    ASSERT_EQ(::gethostname(buf, sizeof(buf) - 1), 0);
    EXPECT_EQ(platform::HostName(), buf);

    const std::string ip = platform::HostIPv4Address();
    in_addr a{};
    // The address must be dotted IPv4 text that inet_pton accepts.
    ASSERT_EQ(::inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
    // Loopback only as the fallback address itself.
    if ((ntohl(a.s_addr) >> 24) == 127) {
        EXPECT_EQ(ip, "127.0.0.1");
    }
}

TEST(HostFacts, MachineDescription) {
    // Each field is checked against what the system gives directly: sysconf for the page size,
    // uname for the machine and kernel release, and /etc/os-release for the distribution name.
    const platform::MachineDescription d = platform::DescribeMachine();
    EXPECT_EQ(d.pageSize, static_cast<DWORD>(::sysconf(_SC_PAGESIZE)));
    EXPECT_GE(d.processorCount, 1u);
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    if (std::string(u.machine) == "x86_64") {
        // Only x86_64 pins a processor type; other machines skip this check.
        EXPECT_EQ(d.processorType, 8664u);
    }
    DWORD major = 0, minor = 0;
    ASSERT_TRUE(platform::ParseKernelRelease(u.release, &major, &minor));
    EXPECT_EQ(d.osMajor, major);
    EXPECT_EQ(d.osMinor, minor);
    std::ifstream os("/etc/os-release");
    std::stringstream ss;
    ss << os.rdbuf();
    // A missing or unreadable os-release leaves the stream empty, and then servicePack is not
    // checked.
    if (!ss.str().empty()) {
        EXPECT_EQ(d.servicePack, platform::ParsePrettyName(ss.str()));
    }
    EXPECT_GT(d.totalPhysical, 0u);
    EXPECT_GT(d.totalVirtual, 0u);
}

}  // namespace
