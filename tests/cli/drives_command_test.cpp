// ovctl drives on a machine in a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "platform/files.h"
#include "tests/platform/files_test_support.h"

namespace {

using orvane_test::Link;
using orvane_test::ScopedEnv;
using orvane_test::TempDir;

struct Outcome {
    int code;
    std::string out, err;
};

Outcome Drives(const ovctl::Args& args) {
    std::ostringstream out, err;
    const int code = ovctl::RunDrives(args, out, err);
    return {code, out.str(), err.str()};
}

class DrivesCommandTest : public ::testing::Test {
protected:
    // A temporary folder for each drive root; "my data" has a space, so the root is expected to be
    // printed as it is.
    void SetUp() override {
        std::filesystem::create_directories(tmp_ / "c");
        std::filesystem::create_directories(tmp_ / "my data");
        Link(tmp_ / "c", tmp_ / "reg/dosdevices/c:");
        Link(tmp_ / "my data", tmp_ / "reg/dosdevices/d:");
        // e: points at a folder that is never created, giving a dangling link.
        Link(tmp_ / "gone", tmp_ / "reg/dosdevices/e:");
        DWORD serial = 0;
        ASSERT_TRUE(platform::VolumeSerialOfHostPath(tmp_.path(), &serial));
        char buf[16];
        // The serial is printed as two four-digit uppercase hex halves, high half first:
        // 0x1234ABCD becomes "1234-ABCD". Both roots lie in the same temp folder, so both are
        // expected to show this serial.
        std::snprintf(buf, sizeof(buf), "%04X-%04X", static_cast<unsigned>(serial >> 16),
                      static_cast<unsigned>(serial & 0xFFFF));
        serial_ = buf;
    }
    TempDir tmp_;
    // Declared after tmp_, so tmp_ is built first; it points ORVANE_REGISTRY at the folder that
    // holds the dosdevices links.
    ScopedEnv env_{"ORVANE_REGISTRY", tmp_ / "reg"};
    std::string serial_;
};

TEST_F(DrivesCommandTest, OneLinePerDriveAndWarningsOnStderr) {
    const Outcome r = Drives({});
    EXPECT_EQ(r.code, ovctl::kExitOk);
    // The type is padded to a fixed column width, and drives are listed in letter order.
    EXPECT_EQ(r.out, "C:  fixed     " + (tmp_ / "c") + "  " + serial_ + "\n" +
                     "D:  fixed     " + (tmp_ / "my data") + "  " + serial_ + "\n");
    // The dangling e: does not fail the command; it produces a warning on stderr.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("warning: .*e:"))) << r.err;
}

TEST_F(DrivesCommandTest, JsonForScripts) {
    const Outcome r = Drives({"--json"});
    EXPECT_EQ(r.code, ovctl::kExitOk);
    EXPECT_NE(r.out.find("{\"letter\": \"C\", \"type\": \"fixed\", \"root\": \"" + (tmp_ / "c") + "\""),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"serial\": \"" + serial_ + "\"}"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.front(), '[');
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "]\n");
    // A drive that gave a warning is left out of the JSON.
    EXPECT_EQ(r.out.find("\"E\""), std::string::npos);
}

TEST_F(DrivesCommandTest, HelpUsageErrorsAndAMachineWithoutDrives) {
    const Outcome help = Drives({"--help"});
    EXPECT_EQ(help.code, ovctl::kExitOk);
    EXPECT_EQ(help.out, ovctl::kDrivesUsage);

    const Outcome bad = Drives({"--bogus"});
    EXPECT_EQ(bad.code, ovctl::kExitUsage);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos);
    EXPECT_NE(bad.err.find("usage: ovctl drives"), std::string::npos);

    // An empty dosdevices folder leaves no drive, which is a failure and not an empty listing.
    std::filesystem::remove_all(tmp_ / "reg/dosdevices");
    std::filesystem::create_directories(tmp_ / "reg/dosdevices");
    const Outcome none = Drives({});
    EXPECT_EQ(none.code, ovctl::kExitFailure);
    EXPECT_NE(none.err.find("no drives"), std::string::npos);
}

}  // namespace
