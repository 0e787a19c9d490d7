// File filters: reading "ovFilter.ov", the prefix test, and the copy of the
// store's filter file in the network editions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/machine_fixture.h"

using testing_machine::Machine;

namespace {

// Walks the list from m_fileFilters along next until null and collects each pattern in list order,
// so an empty vector means the tree holds no list at all.
std::vector<std::string> Patterns(const OVTree& t) {
    std::vector<std::string> out;
    for (const OVFiltersPtr_s* c = t.m_fileFilters; c != nullptr; c = c->next) out.emplace_back(c->pattern);
    return out;
}

// The parent folders are created first so a fresh work directory can take the file, and the binary
// stream writes "\r\n" to the file unchanged.
void WriteFilters(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

TEST(FileFilters, LinesBecomePatternsInFileOrder) {
    Machine m;
    const std::string longLine(100, 'x');
    // The file mixes a "\r\n" ending with "\n" endings, holds a 100-byte line, and ends on a line
    // with no terminator, so one file exercises every way a line can end.
    WriteFilters(m.workDir() + "/ovFilter.ov", "C:\\Temp\r\nD:\\cache\n" + longLine + "\nlast");
    // No explicit read comes before the first check, so the list compared next is the one the
    // constructor built from the file.
    OVTree tree;
    // Each line becomes one pattern in file order: the carriage return is dropped, the 100-byte
    // line is kept to its first 79 bytes, and the unterminated last line still counts.
    const std::vector<std::string> expected = {"C:\\Temp", "D:\\cache", std::string(79, 'x'), "last"};
    EXPECT_EQ(Patterns(tree), expected);
    // Read again (as every snapshot does): the list is replaced, not doubled.
    EXPECT_EQ(tree.OVCreateFilters(), tree.m_fileFilters);
    EXPECT_EQ(Patterns(tree), expected);
    // After release the head pointer is null, so a later walk finds no patterns rather than freed
    // cells.
    tree.OVReleaseFilters();
    EXPECT_EQ(tree.m_fileFilters, nullptr);
}

TEST(FileFilters, MissingFileMeansNoFilters) {
    Machine m;
    OVTree tree;
    EXPECT_EQ(tree.m_fileFilters, nullptr);
    // OVNotFiltered answers 1 for a path that is kept; with no filter file there is nothing to
    // match, so any path is kept.
    EXPECT_EQ(tree.OVNotFiltered("C:\\anything"), 1);
}

TEST(FileFilters, PathsArePrefixMatchedIgnoringCase) {
    struct Case {
        const char* filters;
        const char* path;
        int kept;
    };
    // kept 0 means the path is filtered out. The test is a raw prefix match: "C:\Temp" removes
    // "C:\Templates", a pattern with a trailing backslash is longer than "C:\Temp" and misses it,
    // and a blank line is a zero-length prefix that removes everything, which is why "Z:\" goes in
    // the last case.
    const Case cases[] = {
        {"C:\\Temp\n", "C:\\Temp", 0},
        {"C:\\Temp\n", "c:\\TEMP\\sub\\file", 0},
        {"C:\\Temp\n", "C:\\Templates", 0},  // a prefix, not a component match
        {"C:\\Temp\n", "C:\\Tem", 1},
        {"C:\\Temp\n", "D:\\Temp", 1},
        {"C:\\Temp\\\n", "C:\\Temp", 1},
        {"D:\\x\nC:\\Temp\n", "C:\\temp\\a", 0},  // any pattern may decide
        {"\n", "C:\\anything", 0},                // an empty line matches all
        {"C:\\Temp\n\n", "Z:\\", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filters) + " / " + c.path);
        // A fresh Machine for each case gives each tree a work directory holding only that case's
        // file.
        Machine m;
        WriteFilters(m.workDir() + "/ovFilter.ov", c.filters);
        OVTree tree;
        EXPECT_EQ(tree.OVNotFiltered(c.path), c.kept);
    }
}

// In the network editions, the store's copy of the filter file is copied over
// an older local copy before it is read.
TEST(FileFilters, NetworkModeTakesANewerStoreCopy) {
    // Each case sets which copies exist, their file times, and whether the local folder is there
    // to receive a copy; expected is the pattern list after the read.
    struct Case {
        const char* name;
        bool localExists;
        std::int64_t localTime;
        std::int64_t storeTime;
        bool storeExists;
        bool localFolderExists;
        std::vector<std::string> expected;
    };
    // The store copy wins when it is newer or the local copy is missing. The local copy stays when
    // it is newer or the store has none. With no local folder the copy cannot be made and nothing
    // is read, so the list is empty.
    const Case cases[] = {
        {"store newer", true, 1000000000, 1100000000, true, true, {"C:\\store"}},
        {"local missing", false, 0, 1100000000, true, true, {"C:\\store"}},
        {"local newer", true, 1100000000, 1000000000, true, true, {"C:\\local"}},
        {"store missing", true, 1000000000, 0, false, true, {"C:\\local"}},
        {"copy fails", false, 0, 1100000000, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        OVTree tree;
        EngineContext& ctx = tree.context();
        const std::string local = m.root() + "/local";
        const std::string store = m.root() + "/store";
        if (c.localFolderExists) std::filesystem::create_directories(local);
        if (c.localExists) {
            WriteFilters(local + "/ovFilter.ov", "C:\\local\n");
            // Both time arguments get the same value, so the two copies are ordered the same way
            // whichever stamp is compared.
            Machine::setTimes(local + "/ovFilter.ov", c.localTime, c.localTime);
        }
        if (c.storeExists) {
            WriteFilters(store + "/ovFilter.ov", "C:\\store\n");
            Machine::setTimes(store + "/ovFilter.ov", c.storeTime, c.storeTime);
        }
        // The context is changed only after construction. The constructor's read used the
        // machine's own work directory, which holds no filter file, so only the explicit
        // OVCreateFilters call below sees network mode.
        ctx.networkMode = true;
        ctx.storeWritable = true;
        ctx.localDir = local;
        ctx.storeDir = store;
        // The work directory is pointed at the local folder so that the read after the copy finds
        // the file that was just copied there.
        ctx.workDir = local;
        tree.OVCreateFilters();
        EXPECT_EQ(Patterns(tree), c.expected);
    }
}
