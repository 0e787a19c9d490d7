// ovctl setup and ovctl snapshot --local on a machine in a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"

namespace {

using testing_machine::Machine;

struct Outcome {
    int code;
    std::string out, err;
};

template <class Run>
Outcome Call(Run run, const ovctl::Args& args) {
    std::ostringstream out, err;
    const int code = run(args, out, err);
    return {code, out.str(), err.str()};
}

class SnapshotCommandTest : public ::testing::Test {
protected:
    // A machine without settings: setup writes them.
    Machine m_{false};
    // `work_` depends on `m_.root()`, and members are initialised in declaration order, so `m_`
    // must stay declared above it.
    std::string work_ = m_.root() + "/work-from-setup";

    // A failed `ASSERT_EQ` here returns only from this helper, so the calling test goes on after a
    // failed setup; the error stream is printed with the failure.
    void RunSetupForMachine() {
        const Outcome r = Call(ovctl::RunSetup, {"--working-dir", work_});
        ASSERT_EQ(r.code, ovctl::kExitOk) << r.err;
    }
    // The snapshot store is a folder named after this host inside the working directory given to
    // setup, e.g. `<root>/work-from-setup/<host name>`.
    std::string Store() const { return work_ + "/" + platform::HostName(); }
};

TEST_F(SnapshotCommandTest, SetupWritesTheInstallerSettingsAndTheWorkingDirectory) {
    // Each expected line below is a setting name, its registry type and its data, separated by
    // four spaces, as setup prints them to its output.
    const Outcome r = Call(ovctl::RunSetup, {"--working-dir", work_, "--limit", "6", "--server", "vault"});
    ASSERT_EQ(r.code, ovctl::kExitOk) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(work_));
    // The numeric settings are read back from the machine with `queryDword`; the limit comes from
    // `--limit`, and the other values are the ones setup writes without being given them.
    EXPECT_EQ(m_.queryDword("SNAPSHOTS LIMIT"), 6u);
    EXPECT_EQ(m_.queryDword("Edition"), 1u);
    EXPECT_EQ(m_.queryDword("Snap Manager Port"), 29661u);
    EXPECT_EQ(m_.queryDword("Server Port"), 30362u);
    EXPECT_EQ(m_.queryDword("OSTYPE"), 5u);
    for (const char* line : {"SNAPSHOT VERSION    REG_SZ    Orvane 1.0", "Server Name    REG_SZ    vault",
                             "SNAPSHOTS LIMIT    REG_DWORD    6", "Install Path    REG_SZ    /usr/lib/orvane"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

TEST_F(SnapshotCommandTest, SetupRefusesBadArguments) {
    // The three lists are a non-numeric limit, a limit with no value and an unknown option; each
    // must give the usage code.
    for (const ovctl::Args& args : {ovctl::Args{"--limit", "many"}, ovctl::Args{"--limit"}, ovctl::Args{"--bogus", "1"}}) {
        const Outcome r = Call(ovctl::RunSetup, args);
        EXPECT_EQ(r.code, ovctl::kExitUsage) << args[0];
        // After each rejected call the limit setting must still be absent, so setup stores nothing
        // once its arguments fail.
        EXPECT_FALSE(m_.queryDword("SNAPSHOTS LIMIT").has_value());
    }
}

TEST_F(SnapshotCommandTest, FirstThenLaterSnapshotWithProgress) {
    RunSetupForMachine();
    // Two entries at the root: a drive showing one or none is taken as unplugged.
    m_.writeFile("docs/a.txt", 3);
    m_.writeFile("boot.ini", 3);
    // The first run finds no earlier snapshot and reports a first snapshot rather than a
    // comparison.
    Outcome r = Call(ovctl::RunSnapshot, {"--local"});
    ASSERT_EQ(r.code, ovctl::kExitOk) << r.err;
    EXPECT_NE(r.out.find("first snapshot"), std::string::npos) << r.out;

    m_.writeFile("docs/b.txt", 4);
    r = Call(ovctl::RunSnapshot, {"--local"});
    ASSERT_EQ(r.code, ovctl::kExitOk) << r.err;
    // `rfind` with position 0 matches only at the very start, so the output must begin with the
    // loading line.
    EXPECT_EQ(r.out.rfind("Loading Snapshots\n", 0), 0u) << r.out;
    // Progress lists each folder in a Windows-style path indented by three spaces; `docs` is
    // listed because `b.txt` was added to it.
    EXPECT_NE(r.out.find("   C:\\docs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Synchronising snapshots....\n"), std::string::npos);
    EXPECT_NE(r.out.find("Snapshot 1 stored"), std::string::npos) << r.out;

    r = Call(ovctl::RunSnapshot, {"--local", "--quiet"});
    ASSERT_EQ(r.code, ovctl::kExitOk) << r.err;
    // With `--quiet` no indented drive-C folder line appears at all.
    EXPECT_EQ(r.out.find("   C:\\"), std::string::npos) << r.out;

    // A new tree reads the stored state: after three runs the current instance is 2, since the
    // first snapshot is instance 0.
    OVTree reader;
    EXPECT_EQ(reader.m_root.currentInstance, 2);
    EXPECT_TRUE(std::filesystem::exists(Store() + "/OVF" + std::to_string(reader.m_root.rootId) + ".ovb"));
}

TEST_F(SnapshotCommandTest, FailuresExitOneWithTheirReason) {
    // Before any setup the snapshot fails, and its error names the missing setting.
    Outcome r = Call(ovctl::RunSnapshot, {"--local"});
    EXPECT_EQ(r.code, ovctl::kExitFailure);
    EXPECT_NE(r.err.find("SNAPSHOT VERSION"), std::string::npos) << r.err;

    RunSetupForMachine();
    ASSERT_EQ(Call(ovctl::RunSnapshot, {"--local"}).code, ovctl::kExitOk);
    {
        OVTree holder;
        // `OVTryLockSnapshot` returns 0 when this second tree got the lock, so the command's own
        // attempt must then fail; the lock is released inside the block so the later runs can take
        // it.
        ASSERT_EQ(holder.OVTryLockSnapshot(), 0);
        r = Call(ovctl::RunSnapshot, {"--local"});
        EXPECT_EQ(r.code, ovctl::kExitFailure);
        EXPECT_NE(r.err.find("another snapshot is in progress"), std::string::npos) << r.err;
        holder.OVUNLockSnapshot();
    }
    OVTree t;
    // A directory at the path of the temporary store file makes writing the store fail, which must
    // be reported as a failure, not a crash.
    const std::string blocked = Store() + "/OVF" + std::to_string(t.m_root.rootId) + ".ov.tmp";
    std::filesystem::create_directory(blocked);
    r = Call(ovctl::RunSnapshot, {"--local"});
    EXPECT_EQ(r.code, ovctl::kExitFailure);
    EXPECT_NE(r.err.find("the store could not be written"), std::string::npos) << r.err;

    // Without `--local` the snapshot command treats its arguments as a usage error.
    EXPECT_EQ(Call(ovctl::RunSnapshot, {}).code, ovctl::kExitUsage);
}

}  // namespace
