// ovctl reg: output, exit codes, and export/import round trips.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/commands.h"
#include "platform/registry.h"
#include "tests/platform/registry_test_util.h"

using orvane_test::TempRegistry;

namespace {

// The exit code and both captured streams of one ovctl reg call.
struct Result {
    int code;
    std::string out, err;
};

Result Reg(const ovctl::Args& args) {
    std::ostringstream out, err;
    const int code = ovctl::RunReg(args, out, err);
    return {code, out.str(), err.str()};
}

// Every key below `key` with its values (type and bytes), links as links.
using Snapshot = std::map<std::string, std::vector<std::tuple<std::string, DWORD, std::string>>>;

// Records the values of one key under its path, then recurses into each sub-key. Children are
// opened with REG_OPTION_OPEN_LINK, so a link key is recorded with its own values and is not
// followed into its target.
void Walk(HKEY key, const std::string& path, Snapshot* snap) {
    auto& values = (*snap)[path];
    DWORD max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                               &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    // The longest name and data reported by RegQueryInfoKeyA, plus one, so the name has room for
    // its terminator.
    std::vector<char> name(max_name + 1);
    std::vector<BYTE> data(max_data + 1);
    for (DWORD i = 0;; ++i) {
        // The lengths are reset on each pass because RegEnumValueA overwrites them with the sizes
        // it returned.
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb) != ERROR_SUCCESS) break;
        // Data is kept as raw bytes of length cb, so values with embedded NULs still compare
        // exactly.
        values.emplace_back(std::string(name.data(), cch), type, std::string(reinterpret_cast<char*>(data.data()), cb));
    }
    for (DWORD i = 0;; ++i) {
        char sub[300];
        DWORD cch = sizeof sub;
        if (RegEnumKeyExA(key, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        platform::RegKey child;
        // An ASSERT failure here returns only from this call of Walk.
        ASSERT_EQ(RegOpenKeyExA(key, sub, REG_OPTION_OPEN_LINK, KEY_READ, child.put()), ERROR_SUCCESS) << sub;
        Walk(child.get(), path + "\\" + std::string(sub, cch), snap);
    }
}

Snapshot TakeSnapshot(HKEY root) {
    Snapshot snap;
    platform::RegKey k;
    // An empty sub-key name opens a handle on the root itself; the root's path in the map is "".
    EXPECT_EQ(RegOpenKeyExA(root, "", 0, KEY_READ, k.put()), ERROR_SUCCESS);
    Walk(k.get(), "", &snap);
    return snap;
}

TEST(RegCommandTest, AddQueryDeleteLikeWindowsReg) {
    TempRegistry reg;
    struct Step {
        ovctl::Args args;
        int code;
    };
    // Expected codes: 0 for success, 1 when the value exists and /f is absent, 2 for malformed
    // input (bad number, unknown type, unknown root, no key, unknown subcommand). "a\\0b" passes a
    // backslash-zero separator between the multi-string entries.
    const Step steps[] = {
        {{"add", "HKLM\\Software\\Demo", "/v", "Name", "/d", "hello"}, 0},
        {{"add", "HKEY_LOCAL_MACHINE\\Software\\Demo", "/v", "Count", "/t", "REG_DWORD", "/d", "0x1f"}, 0},
        {{"add", "HKLM\\Software\\Demo", "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, 0},
        {{"add", "HKLM\\Software\\Demo", "/v", "Raw", "/t", "REG_BINARY", "/d", "00ff10"}, 0},
        {{"add", "HKLM\\Software\\Demo", "/ve", "/d", "dflt"}, 0},
        {{"add", "HKLM\\Software\\Demo\\Child"}, 0},
        {{"add", "HKLM\\Software\\Demo", "/v", "Name", "/d", "again"}, 1},  // exists, no /f
        {{"add", "HKLM\\Software\\Demo", "/v", "Count", "/t", "REG_DWORD", "/d", "12x"}, 2},
        {{"add", "HKLM\\Software\\Demo", "/t", "REG_NOPE"}, 2},
        {{"add", "HKXX\\Software"}, 2},
        {{"query"}, 2},
        {{"frobnicate"}, 2},
    };
    // The first and last arguments identify the failing step.
    for (const Step& s : steps) EXPECT_EQ(Reg(s.args).code, s.code) << s.args[0] << " " << s.args.back();

    const Result q = Reg({"query", "HKLM\\Software\\Demo"});
    EXPECT_EQ(q.code, 0);
    // Values appear in the order they were added, with four-space indents and separators; the
    // DWORD is shown in hex, binary in uppercase hex, the unnamed value as (Default), and the
    // sub-key after a blank line.
    EXPECT_EQ(q.out,
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Demo\n"
              "    Name    REG_SZ    hello\n"
              "    Count    REG_DWORD    0x1f\n"
              "    List    REG_MULTI_SZ    a\\0b\n"
              "    Raw    REG_BINARY    00FF10\n"
              "    (Default)    REG_SZ    dflt\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Demo\\Child\n");
    // "count" finds Count, so value names match without regard to case.
    const Result one = Reg({"query", "HKLM\\Software\\Demo", "/v", "count"});
    EXPECT_EQ(one.out, "\nHKEY_LOCAL_MACHINE\\Software\\Demo\n    Count    REG_DWORD    0x1f\n\n");

    const Result missing = Reg({"query", "HKLM\\Software\\Nope"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "ovctl: ERROR: The system cannot find the file specified.\n");

    // Deleting without /f is a usage error (2), and the value stays until the call that has /f.
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Demo", "/v", "Name"}).code, 2);  // no /f
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Demo", "/v", "Name", "/f"}).code, 0);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Demo", "/v", "Name"}).code, 1);
    // Deleting the key with /f also removes its sub-key Child.
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Demo", "/f"}).code, 0);  // with its sub-key
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Demo"}).code, 1);
    const Result help = Reg({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, ovctl::kRegUsage);
}

TEST(RegCommandTest, ExportOfTheWineMachineHiveImportsIntoAnEmptyRegistryUnchanged) {
    TempRegistry source;
    source.CopyFixtureHives();
    const std::string file = source.path("machine.reg");
    ASSERT_EQ(Reg({"export", "HKLM", file}).code, 0);
    // The file now exists, so a second export without /y refuses with 1.
    EXPECT_EQ(Reg({"export", "HKLM", file}).code, 1);  // exists, no /y
    const std::string text = TempRegistry::ReadFile(file);
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    // The export must write links (hex(6)), multi-strings (hex(7)) and expandable strings
    // (hex(2)).
    EXPECT_NE(text.find("\"SymbolicLinkValue\"=hex(6):"), std::string::npos);
    EXPECT_NE(text.find("=hex(7):"), std::string::npos);
    EXPECT_NE(text.find("=hex(2):"), std::string::npos);
    // The tree is read from the source registry; after the second temporary registry is created
    // and the import runs, the same root is read again.
    const Snapshot before = TakeSnapshot(HKEY_LOCAL_MACHINE);

    TempRegistry target;
    const Result imported = Reg({"import", file});
    ASSERT_EQ(imported.code, 0) << imported.err;
    const Snapshot after = TakeSnapshot(HKEY_LOCAL_MACHINE);
    // Comparing sizes first gives a readable failure when the key counts differ.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before);
    // Links came back as links: Wow6432Node\Classes\AppId reaches Classes\AppId.
    platform::RegKey via_link;
    // Opening without REG_OPTION_OPEN_LINK follows the link, so this succeeds only if the link's
    // target came back too.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Classes\\AppId", 0, KEY_READ, via_link.put()),
              ERROR_SUCCESS);
}

TEST(RegCommandTest, MalformedImportIsRejectedWholeWithItsLine) {
    TempRegistry reg;
    reg.Write("bad.reg",
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\First]\n"
              "\"Ok\"=dword:00000001\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Second]\n"
              "\"Broken\"=hex:0g\n");
    const Result r = Reg({"import", reg.path("bad.reg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad.reg:7: "), std::string::npos) << r.err;
    // First is well-formed but absent afterward, so the file is rejected whole before anything is
    // written.
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\First"}).code, 1);  // nothing applied

    reg.Write("notreg.reg", "hello\n");
    const Result n = Reg({"import", reg.path("notreg.reg")});
    EXPECT_EQ(n.code, 1);
    EXPECT_NE(n.err.find("notreg.reg:1: "), std::string::npos) << n.err;
}

TEST(RegCommandTest, ImportDeletesAndSpansHives) {
    TempRegistry reg;
    ASSERT_EQ(Reg({"add", "HKCU\\Software\\Old", "/v", "x", "/d", "1"}).code, 0);
    // CRLF endings, a [-key] line deleting a key, a key under HKEY_CLASSES_ROOT, and a value
    // continued onto the next line with a trailing backslash.
    reg.Write("mix.reg",
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
              "\r\n"
              "[HKEY_CLASSES_ROOT\\.orv]\r\n"
              "@=\"orvfile\"\r\n"
              "\r\n"
              "[HKEY_USERS\\.Default\\Software\\Def]\r\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,\\\r\n"
              "  00,00,00,00\r\n");
    const Result r = Reg({"import", reg.path("mix.reg")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Reg({"query", "HKCU\\Software\\Old"}).code, 1);
    // The HKEY_CLASSES_ROOT key reads back under HKLM\Software\Classes.
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Classes\\.orv", "/ve"}).out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Classes\\.orv\n    (Default)    REG_SZ    orvfile\n\n");
    // The continued hex(7) value reads back as the same two-entry multi-string that add produced
    // from "a\\0b".
    EXPECT_EQ(Reg({"query", "HKU\\.Default\\Software\\Def", "/v", "Multi"}).out,
              "\nHKEY_USERS\\.Default\\Software\\Def\n    Multi    REG_MULTI_SZ    a\\0b\n\n");
}

}  // namespace
