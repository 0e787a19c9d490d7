// ovctl list, ls, info and next over a real history of three snapshots
// (tests/engine/browse_history.h), and the refusals of bad input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/commands.h"
#include "engine/ovtree.h"
#include "tests/engine/browse_history.h"

namespace {

using namespace testing_browse;

// The exit code together with everything the command wrote to its output and error streams, kept
// so each test can check all three.
struct Outcome {
    int code;
    std::string out, err;
};

// A template, so it takes a command named directly as well as the function pointer held in a Row
// of the bad-input table.
template <class Run>
Outcome Call(Run run, const ovctl::Args& args) {
    std::ostringstream out, err;
    const int code = run(args, out, err);
    return {code, out.str(), err.str()};
}

// The identifier on the line of `name` in a text listing ("" when absent).
std::string IdOf(const std::string& listing, const std::string& name) {
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // A line matches only when the name has two spaces on each side, so "hosts" does not match
        // a longer name that starts with it; the identifier is everything before the line's first
        // space.
        if (line.find("  " + name + "  ") != std::string::npos) return line.substr(0, line.find(' '));
    }
    return "";
}

class BrowseCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The history must build without complaint: any text BuildHistory returns is printed as
        // the failure.
        ASSERT_EQ(BuildHistory(m_), "");
        OVTree t;
        // The root identifier from an opened tree is what the bad-input rows extend with ".1" and
        // deeper parts.
        root_ = std::to_string(t.m_root.rootId);
    }
    // The identifier of a path of names in the view, walked with ovctl ls.
    std::string idOf(std::vector<std::string> path, ovctl::Args extra) {
        std::string id;
        for (const std::string& name : path) {
            ovctl::Args args = extra;
            // Each step lists the object found by the step before, so its identifier goes first;
            // the first step has none and lists the top level.
            if (!id.empty()) args.insert(args.begin(), id);
            // The extra options (a compare pair or --full) go to every step, so the walk resolves
            // names in the same view that the test later asks about.
            const Outcome r = Call(ovctl::RunLs, args);
            EXPECT_EQ(r.code, 0) << r.err;
            id = IdOf(r.out, name);
            // A name missing at any level ends the walk with "", which callers check with
            // ASSERT_FALSE.
            if (id.empty()) return "";
        }
        return id;
    }

    Machine m_;
    std::string root_;
};

TEST_F(BrowseCommandsTest, ListShowsTheSnapshots) {
    const Outcome text = Call(ovctl::RunList, {});
    ASSERT_EQ(text.code, 0) << text.err;
    // Text lines begin with the snapshot number and two spaces: the listing starts at 0 and has a
    // line for 2, so all three snapshots are shown.
    EXPECT_EQ(text.out.substr(0, 3), "0  ");
    EXPECT_NE(text.out.find("\n2  "), std::string::npos);
    const Outcome json = Call(ovctl::RunList, {"--json"});
    ASSERT_EQ(json.code, 0);
    // rfind at position 0 checks that the JSON starts with the array and the first snapshot.
    EXPECT_EQ(json.out.rfind("[{\"instance\":0,\"date\":\"", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("{\"instance\":2,"), std::string::npos);
}

TEST_F(BrowseCommandsTest, LsWalksTheChangeViewOfThePairAsked) {
    // Newest pair: only windows\new.log below C.
    const std::string windows = idOf({"C", "windows"}, {});
    ASSERT_FALSE(windows.empty());
    const Outcome newest = Call(ovctl::RunLs, {windows});
    ASSERT_EQ(newest.code, 0) << newest.err;
    EXPECT_NE(newest.out.find("  file  added  new.log  "), std::string::npos) << newest.out;
    EXPECT_EQ(newest.out.find("system32"), std::string::npos);

    // The older pair: system32 holds the changed hosts file.
    const Outcome older = Call(ovctl::RunLs, {windows, "--from", "0", "--to", "1", "--json"});
    ASSERT_EQ(older.code, 0) << older.err;
    EXPECT_NE(older.out.find("\"name\":\"system32\",\"type\":\"folder\""), std::string::npos) << older.out;
    EXPECT_EQ(older.out.find("new.log"), std::string::npos);

    // The full view lists the unchanged win.ini too.
    const Outcome full = Call(ovctl::RunLs, {windows, "--full"});
    ASSERT_EQ(full.code, 0) << full.err;
    EXPECT_NE(full.out.find("  file  unchanged  win.ini  "), std::string::npos) << full.out;
}

TEST_F(BrowseCommandsTest, InfoShowsBothStatesAndKeyValues) {
    // The same pair is used for the walk and for info, so the identifier is resolved in the view
    // that info is asked about.
    const ovctl::Args pair{"--from", "0", "--to", "1"};
    const std::string hosts = idOf({"C", "windows", "system32", "drivers", "etc", "hosts"}, pair);
    ASSERT_FALSE(hosts.empty());
    ovctl::Args args{hosts, "--json"};
    args.insert(args.end(), pair.begin(), pair.end());
    const Outcome file = Call(ovctl::RunInfo, args);
    ASSERT_EQ(file.code, 0) << file.err;
    EXPECT_NE(file.out.find("\"before\":{\"snapshot\":\""), std::string::npos) << file.out;
    // 20 and 21 are the sizes of hosts before and after; both must appear in the output.
    EXPECT_NE(file.out.find("\"size\":20,"), std::string::npos) << file.out;
    EXPECT_NE(file.out.find("\"after\":{"), std::string::npos);
    EXPECT_NE(file.out.find("\"size\":21,"), std::string::npos);

    // Registry roots appear in the listing under names such as "REGISTRY: HKEY_LOCAL_MACHINE".
    const std::string tool = idOf({"REGISTRY: HKEY_LOCAL_MACHINE", "SOFTWARE", "Acme", "Tool"}, pair);
    ASSERT_FALSE(tool.empty());
    ovctl::Args keyArgs{tool};
    keyArgs.insert(keyArgs.end(), pair.begin(), pair.end());
    const Outcome key = Call(ovctl::RunInfo, keyArgs);
    ASSERT_EQ(key.code, 0) << key.err;
    // A value line holds the name, the type number, the state, and the old and new data joined by
    // " -> ".
    EXPECT_NE(key.out.find("Path  type 1  changed  C:\\Program Files\\Tool -> D:\\Tool"), std::string::npos)
        << key.out;
}

TEST_F(BrowseCommandsTest, NextFollowsTheTreeOrder) {
    const ovctl::Args pair{"--from", "0", "--to", "1"};
    std::vector<std::string> names;
    std::string after;
    // At most ten steps, so a next that never answers null cannot loop forever; four names are
    // expected.
    for (int i = 0; i < 10; ++i) {
        ovctl::Args args = pair;
        args.push_back("--json");
        if (!after.empty()) args.insert(args.end(), {"--after", after});
        const Outcome r = Call(ovctl::RunNext, args);
        ASSERT_EQ(r.code, 0) << r.err;
        // In JSON, "null" marks the end of the order.
        if (r.out == "null\n") break;
        // 6 is the length of "id":" and 8 below is the length of "name":", so each substring
        // starts right after its opening quote.
        const std::size_t idAt = r.out.find("\"id\":\"") + 6;
        // The identifier of each answer becomes the --after of the next call.
        after = r.out.substr(idAt, r.out.find('"', idAt) - idAt);
        const std::size_t nameAt = r.out.find("\"name\":\"") + 8;
        names.push_back(r.out.substr(nameAt, r.out.find('"', nameAt) - nameAt));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"hosts", "cfg.ini", "Tool", "Orvane"}));
    ovctl::Args deleted = pair;
    // --deleted limits next to deleted entries; the first one answered is old.txt.
    deleted.push_back("--deleted");
    const Outcome r = Call(ovctl::RunNext, deleted);
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  file  deleted  old.txt  "), std::string::npos) << r.out;
}

TEST_F(BrowseCommandsTest, BadInputIsRefusedWithAReason) {
    // hosts is resolved in the full view because it is unchanged in the newest pair; the row below
    // expects info without --full to refuse it and mention --full.
    const std::string hosts = idOf({"C", "windows", "system32", "drivers", "etc", "hosts"}, {"--full"});
    ASSERT_FALSE(hosts.empty());
    std::string deep = root_;
    // The root followed by sixty ".1" parts, deeper than any object in the history.
    for (int i = 0; i < 60; ++i) deep += ".1";
    struct Row {
        int (*run)(const ovctl::Args&, std::ostream&, std::ostream&);
        ovctl::Args args;
        int code;
        std::string message;
    };
    // Code 1 is for well-formed arguments that resolve to nothing; code 2 is for malformed
    // arguments. "7" + root_ changes the root number and "..1" leaves an empty part.
    const Row rows[] = {
        {ovctl::RunLs, {"abc"}, 1, "names no object"},
        {ovctl::RunLs, {root_ + ".1.99"}, 1, "names no object"},
        {ovctl::RunLs, {"7" + root_ + ".1"}, 1, "names no object"},
        {ovctl::RunLs, {deep}, 1, "names no object"},
        {ovctl::RunLs, {root_ + ".1..1"}, 1, "names no object"},
        // Unchanged in the newest pair: not in its change view.
        {ovctl::RunInfo, {hosts}, 1, "--full"},
        {ovctl::RunInfo, {root_ + ".1", "--full"}, 1, "drive or registry root"},
        {ovctl::RunNext, {"--after", root_ + ".1.77.3"}, 1, "names no object"},
        {ovctl::RunLs, {"--from", "2", "--to", "1"}, 1, "no such compare pair"},
        {ovctl::RunLs, {"--from", "0", "--to", "9"}, 1, "no such compare pair"},
        {ovctl::RunLs, {"--from", "x"}, 2, "a number"},
        {ovctl::RunLs, {"--to"}, 2, "needs"},
        {ovctl::RunLs, {"--bogus"}, 2, "unknown argument"},
        {ovctl::RunLs, {"a", "b"}, 2, "at most one"},
        {ovctl::RunInfo, {}, 2, "one identifier"},
        {ovctl::RunNext, {"--added", "--deleted"}, 2, "exclude"},
        {ovctl::RunList, {"--full"}, 2, "unknown argument"},
    };
    for (const Row& row : rows) {
        std::string where;
        // The arguments, printed with any failure so the failing row can be told apart.
        for (const std::string& a : row.args) where += a + " ";
        const Outcome r = Call(row.run, row.args);
        EXPECT_EQ(r.code, row.code) << where << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << where << r.err;
        // A refusal writes only to the error stream.
        EXPECT_EQ(r.out, "") << where;
    }
}

TEST(BrowseCommandsNoStore, ReportsThatNoSnapshotIsStored) {
    Machine m;
    // A fresh Machine with no history built, so ls finds no store and fails with code 1.
    const Outcome r = Call(ovctl::RunLs, {});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no snapshot is stored"), std::string::npos) << r.err;
}

}  // namespace
