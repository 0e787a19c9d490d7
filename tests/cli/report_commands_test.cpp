// ovctl report and ovctl find on a machine in a folder with two snapshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "engine/ovtree.h"
#include "tests/engine/snapshot_support.h"

namespace {

using testing_machine::Machine;

struct Outcome {
    int code;
    std::string out, err;
};

// Runs one command entry with fresh string streams, so cases in a table can hold the entry as a
// function pointer.
Outcome Call(int (*run)(const ovctl::Args&, std::ostream&, std::ostream&), const ovctl::Args& args) {
    std::ostringstream out, err;
    const int code = run(args, out, err);
    return {code, out.str(), err.str()};
}

class ReportCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_snapshot::Populate(m_);
        {
            // The inner block ends the creator's lifetime before the machine is changed and a
            // second tree takes the local snapshot, so the store holds two snapshots to compare.
            OVTree creator(true);
            ASSERT_EQ(creator.m_errorCode, 0) << creator.m_statusText;
            // The root identifier is kept for the bad-input cases, which append parts that name
            // nothing.
            rootId_ = std::to_string(creator.m_root.rootId);
        }
        testing_snapshot::ChangeSome(m_);
        OVTree t;
        ASSERT_EQ(t.OVTakeLocalSnap(), OVTree::kSnapDone);
    }

    // The identifier a find prints first for a pattern.
    std::string Find(const std::string& pattern) {
        const Outcome r = Call(ovctl::RunFind, {pattern});
        EXPECT_EQ(r.code, ovctl::kExitOk) << r.err;
        // Each find line starts with an identifier followed by a tab; the first line's identifier
        // is returned.
        return r.out.substr(0, r.out.find('\t'));
    }

    Machine m_;
    std::string rootId_;
};

TEST_F(ReportCommandsTest, MachineReportIsWrittenAndPrinted) {
    const Outcome r = Call(ovctl::RunReport, {"--print"});
    ASSERT_EQ(r.code, ovctl::kExitOk) << r.err;
    // With --print, the first output line is the path of the written report and the rest is the
    // file's content.
    const std::string path = r.out.substr(0, r.out.find('\n'));
    // The report is written in the work folder under a name starting with OVC.
    EXPECT_EQ(path.rfind(m_.workDir() + "/OVC", 0), 0u) << path;
    const std::string bytes = Machine::readFile(path);
    // The expected bytes end each entry with CR CR LF, as stored in the file.
    EXPECT_NE(bytes.find("C:\\data\\old.txt is deleted\r\r\n"), std::string::npos) << bytes;
    // The printed text must equal the file byte for byte.
    EXPECT_EQ(r.out.substr(path.size() + 1), bytes);

    // The whole stored forest gives the same lines.
    const Outcome full = Call(ovctl::RunReport, {"--full"});
    ASSERT_EQ(full.code, ovctl::kExitOk) << full.err;
    EXPECT_NE(Machine::readFile(full.out.substr(0, full.out.find('\n'))).find("C:\\data\\old.txt is deleted"),
              std::string::npos);
}

TEST_F(ReportCommandsTest, FindGivesIdentifiersThatReportAndFindAccept) {
    // The pattern HOSTS finds the lowercase file, so matching ignores case; each line gives the
    // identifier, a tab and the full path.
    const Outcome hosts = Call(ovctl::RunFind, {"HOSTS"});
    ASSERT_EQ(hosts.code, ovctl::kExitOk) << hosts.err;
    EXPECT_NE(hosts.out.find("\tC:\\windows\\system32\\drivers\\etc\\hosts\n"), std::string::npos) << hosts.out;

    const std::string etc = Find("etc");
    // An identifier from find limits the report to that folder, whose path appears in the report's
    // header.
    const Outcome report = Call(ovctl::RunReport, {etc});
    ASSERT_EQ(report.code, ovctl::kExitOk) << report.err;
    const std::string bytes = Machine::readFile(report.out.substr(0, report.out.find('\n')));
    EXPECT_NE(bytes.find("Change report for  -  C:\\windows\\system32\\drivers\\etc\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("C:\\windows\\system32\\drivers\\etc\\hosts is changed\r\r\n"), std::string::npos);

    // Every .txt below Program Files, through the next-match steps, as JSON.
    const std::string programFiles = Find("program*");
    // --under limits matches to the Program Files subtree and --next steps through every match, so
    // old.txt in C:\data must not appear. The JSON doubles each backslash.
    const Outcome all = Call(ovctl::RunFind, {"*.TXT", "--under", programFiles, "--next", "--json"});
    ASSERT_EQ(all.code, ovctl::kExitOk) << all.err;
    EXPECT_NE(all.out.find("\"name\": \"C:\\\\Program Files\\\\Tool\\\\readme.txt\""), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("old.txt"), std::string::npos) << all.out;
    // The first match's oid begins with the Program Files identifier and a dot, placing it below
    // that folder.
    EXPECT_EQ(all.out.rfind("{\"pattern\": \"*.TXT\", \"matches\": [{\"oid\": \"" + programFiles + ".", 0), 0u)
        << all.out;
}

TEST_F(ReportCommandsTest, BadInputAndUsageErrors) {
    struct Case {
        int (*run)(const ovctl::Args&, std::ostream&, std::ostream&);
        ovctl::Args args;
        int code;
        const char* says;
    };
    // kExitFailure is for well-formed input that names nothing or no valid pair (a pair of equal
    // snapshots, or 7 with only two stored); kExitUsage is for malformed arguments. A 500-byte
    // pattern fails as a plain no-match.
    const Case cases[] = {
        {ovctl::RunReport, {"1.x"}, ovctl::kExitFailure, "not an identifier"},
        {ovctl::RunReport, {"1..2"}, ovctl::kExitFailure, "not an identifier"},
        {ovctl::RunReport, {rootId_ + ".999"}, ovctl::kExitFailure, "names no drive"},
        {ovctl::RunReport, {rootId_ + ".1.999.4"}, ovctl::kExitFailure, "names no drive"},
        {ovctl::RunReport, {"--from", "0", "--to", "7"}, ovctl::kExitFailure, "out of range"},
        {ovctl::RunReport, {"--from", "1", "--to", "1"}, ovctl::kExitFailure, "out of range"},
        {ovctl::RunReport, {"--from", "0"}, ovctl::kExitUsage, "go together"},
        {ovctl::RunReport, {"--from", "x", "--to", "1"}, ovctl::kExitUsage, "snapshot number"},
        {ovctl::RunReport, {"--bogus"}, ovctl::kExitUsage, "unknown argument"},
        {ovctl::RunFind, {}, ovctl::kExitUsage, "pattern is needed"},
        {ovctl::RunFind, {"a", "b"}, ovctl::kExitUsage, "one pattern"},
        {ovctl::RunFind, {"a", "--under"}, ovctl::kExitUsage, "needs an identifier"},
        {ovctl::RunFind, {"a", "--under", "zz"}, ovctl::kExitFailure, "not an identifier"},
        {ovctl::RunFind, {"a", "--under", rootId_ + ".999"}, ovctl::kExitFailure, "names no drive"},
        {ovctl::RunFind, {"no-such-name"}, ovctl::kExitFailure, "no name matches"},
        {ovctl::RunFind, {std::string(500, 'x') + "*"}, ovctl::kExitFailure, "no name matches"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case's first argument, or "(none)" when it has no
        // arguments.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        const Outcome r = Call(c.run, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(ReportCommandsNoStore, SaysThatNoSnapshotIsStored) {
    Machine m;
    // A fresh Machine with no snapshot taken, so report has no store to read.
    const Outcome r = Call(ovctl::RunReport, {});
    EXPECT_EQ(r.code, ovctl::kExitFailure);
    EXPECT_NE(r.err.find("no snapshot is stored yet"), std::string::npos) << r.err;
}

}  // namespace
