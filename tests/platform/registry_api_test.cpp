// The A registry calls over a registry directory in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/platform/registry_test_util.h"

using orvane_test::TempRegistry;
using platform::RegKey;

namespace {

// Creates or opens the key with full access; a failure is recorded with EXPECT rather than ASSERT,
// so the test goes on with whatever handle k holds.
RegKey Create(HKEY root, const char* path) {
    RegKey k;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr), ERROR_SUCCESS)
        << path;
    return k;
}

// Opens for reading only; options lets a caller pass REG_OPTION_OPEN_LINK to open a link key
// itself rather than its target.
LONG Open(HKEY root, const char* path, RegKey* k, DWORD options = 0) {
    return RegOpenKeyExA(root, path, options, KEY_READ, k->put());
}

// The string's bytes go out exactly as given, with embedded zeros included and no terminator
// added, so each test controls the stored size.
LONG SetBytes(HKEY k, const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

// The value as the A calls return it.
bool Query(HKEY k, const char* name, DWORD* type, std::string* data) {
    // Asks first for the size with a null buffer, then reads into a buffer of that size; the
    // result is true only when the second read reports the same size, so a value that changed
    // between the two calls counts as a failure.
    DWORD size = 0;
    if (RegQueryValueExA(k, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data->assign(size, '\0');
    return RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size) ==
               ERROR_SUCCESS &&
           size == data->size();
}

std::vector<std::string> SubkeyNames(HKEY k) {
    std::vector<std::string> out;
    char name[300];
    // cch is reset on every pass because each call overwrites it with the length of the name it
    // returned; any result other than ERROR_NO_MORE_ITEMS ends the loop and fails the test.
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name;
        const LONG r = RegEnumKeyExA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
            break;
        }
        out.emplace_back(name, cch);
    }
    return out;
}

std::vector<std::string> ValueNames(HKEY k) {
    std::vector<std::string> out;
    // Value names are not held to the 255-character key limit (a 300-character one is used below),
    // so the buffer is sized well above any name written here.
    std::vector<char> name(17000);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size());
        const LONG r = RegEnumValueA(k, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
            break;
        }
        out.emplace_back(name.data(), cch);
    }
    return out;
}

// Hive text with the clock-dependent parts replaced.
std::string WithoutTimes(const std::string& text) {
    // For example, "] 1700000000\n#time=1da1b0f2c1e2a00\n" after a key's bracket becomes "] T\n",
    // which leaves the rest of the text comparable byte for byte.
    static const std::regex stamp(R"(\] [0-9]+\n#time=[0-9a-f]+\n)");
    return std::regex_replace(text, stamp, "] T\n");
}

// The lock file's generation record, laid out by hand: "OVHIVGEN", the
// generation (u64 LE), its complement (u64 LE).
std::string GenerationRecord(std::uint64_t g) {
    // For g = 1 the record is the tag, then 01 followed by seven 00 bytes, then FE followed by
    // seven FF bytes.
    std::string out = "OVHIVGEN";
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((g >> (8 * i)) & 0xFF));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((~g >> (8 * i)) & 0xFF));
    return out;
}

// The generation a well-formed record holds; -1 for anything else.
long long GenerationIn(const std::string& lock) {
    // Only generations below 1000 are tried, which covers every value these tests reach; a record
    // that differs in any byte, or that has extra bytes after it, gives -1.
    for (std::uint64_t g = 0; g < 1000; ++g) {
        if (lock == GenerationRecord(g)) return static_cast<long long>(g);
    }
    return -1;
}

// Changes the hive file the way another writer could without the file's
// stat showing it: same inode, same size, mtime put back. `from` and `to`
// must have the same length. Returns false when the stat moved anyway.
bool RewriteKeepingIdentity(const std::string& path, const std::string& from, const std::string& to) {
    struct stat before;
    if (::stat(path.c_str(), &before) != 0) return false;
    std::string text = TempRegistry::ReadFile(path);
    const std::size_t at = text.find(from);
    // from and to must be the same length so that the file size is unchanged.
    if (at == std::string::npos || from.size() != to.size()) return false;
    text.replace(at, from.size(), to);
    // The file is opened without O_TRUNC and written at offset 0, so the same inode is overwritten
    // in place; futimens then puts back the access and modification times taken before,
    // nanoseconds included.
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    const bool restored = ::futimens(fd, times) == 0;
    ::close(fd);
    struct stat after;
    // The final stat confirms that inode, device, size and mtime all match; if any of them
    // differs, a caller's test of change detection that cannot rely on stat would prove nothing.
    return written && restored && ::stat(path.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
           after.st_dev == before.st_dev && after.st_size == before.st_size &&
           after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

DWORD QueryDword(HKEY k, const char* name) {
    DWORD v = 0, type = 0, size = sizeof v;
    // Any failure gives ~0u, a value no test here stores, so a missing value fails the comparison;
    // the type is not checked.
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return ~0u;
    return v;
}

template <class F>
bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Each type is written through the A calls, read back through a fresh handle and compared with the
// hive text, which fixes how every type is encoded in the file.
TEST(RegistryApiTest, EveryTypeRoundTripsThroughTheACallsAndTheFile) {
    TempRegistry reg;
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // The cases cover each standard type plus edge data: a REG_SZ with UTF-8, quotes and a
    // backslash, an empty one, one without a terminating zero, one that is not UTF-8, an unknown
    // type number and the unnamed default value.
    const std::vector<Case> cases = {
        {"Sz", REG_SZ, std::string("caf\xc3\xa9 \"q\" \\\0", 12)},
        {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\0", 13)},
        {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"Binary", REG_BINARY, std::string("\x00\xff\x10", 3)},
        {"Dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"BigEndian", REG_DWORD_BIG_ENDIAN, std::string("\x12\x34\x56\x78", 4)},
        {"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"None", REG_NONE, ""},
        {"EmptySz", REG_SZ, ""},
        {"NoTerminator", REG_SZ, "ab"},
        {"NotUtf8", REG_SZ, std::string("\xff\xfe", 2)},
        {"Unknown", 0x12345u, std::string("\x01\x02", 2)},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    {
        // The block closes the creating handle before the reopen, so the reads below come from a
        // handle that did not write the values.
        RegKey k = Create(HKEY_LOCAL_MACHINE, "Software\\Types");
        for (const Case& c : cases) ASSERT_EQ(SetBytes(k.get(), c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    }
    // A fresh open reads the file back.
    RegKey k;
    // The path is spelled in a different case than at creation, and key lookup must ignore the
    // difference.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\types", &k), ERROR_SUCCESS);
    for (const Case& c : cases) {
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(Query(k.get(), c.name, &type, &data)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        // Even the unterminated and non-UTF-8 strings must come back byte for byte as written.
        EXPECT_EQ(data, c.data) << c.name;
    }
    // Strings that are valid UTF-8 and end in one zero are written quoted, with é as \xe9. Other
    // REG_SZ data falls back to hex(1) of its wide form: "ab" becomes 61,00,62,00, and the bytes
    // ff fe become ff,dc,fe,dc, each byte b turning into the unit 0xDC00+b. The DWORD bytes 78 56
    // 34 12 appear as dword:12345678, and types without a text form use hex(<type>).
    const std::string expected =
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to REGISTRY\\\\Machine\n"
        "\n"
        "#arch=win64\n"
        "\n"
        "[Software\\\\Types] T\n"
        "\"Sz\"=\"caf\\xe9 \\\"q\\\" \\\\\"\n"
        "\"Expand\"=str(2):\"%SystemRoot%\"\n"
        "\"Multi\"=str(7):\"a\\0bc\\0\"\n"
        "\"Binary\"=hex:00,ff,10\n"
        "\"Dword\"=dword:12345678\n"
        "\"BigEndian\"=hex(5):12,34,56,78\n"
        "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
        "\"None\"=hex(0):\n"
        "\"EmptySz\"=hex(1):\n"
        "\"NoTerminator\"=hex(1):61,00,62,00\n"
        "\"NotUtf8\"=hex(1):ff,dc,fe,dc\n"
        "\"Unknown\"=hex(12345):01,02\n"
        "@=\"default\"\n";
    // REG_EXPAND_SZ and REG_MULTI_SZ keep a text form tagged str(2) and str(7), with \0 between
    // the parts of the multi-string, and the default value is written under @.
    EXPECT_EQ(WithoutTimes(reg.Read("system.reg")), expected);
}

// Key and value names match without regard to case but keep the spelling first given; subkeys
// enumerate in an order that ignores case, and values in the order they were first written.
TEST(RegistryApiTest, NamesIgnoreCaseKeepCaseAndEnumerateInOrder) {
    TempRegistry reg;
    RegKey k = Create(HKEY_CURRENT_USER, "Software\\Order");
    // The returned handles are temporaries and close at once; only the keys matter here.
    for (const char* n : {"beta", "Alpha", "_under", "Gamma", "\xc3\x89t\xc3\xa9"}) Create(k.get(), n);
    DWORD disp = 0;
    RegKey again;
    ASSERT_EQ(RegCreateKeyExA(k.get(), "ALPHA", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, again.put(), &disp),
              ERROR_SUCCESS);
    // Creating "ALPHA" opens the existing "Alpha" and reports this through the disposition instead
    // of adding a sixth key.
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(SubkeyNames(k.get()),
              (std::vector<std::string>{"_under", "Alpha", "beta", "Gamma", "\xc3\x89t\xc3\xa9"}));
    RegKey accented;
    EXPECT_EQ(Open(k.get(), "\xc3\xa9T\xc3\x89", &accented), ERROR_SUCCESS);  // simple Unicode folding

    // Four writes make three values: "ZED" replaces the value named "Zed", which keeps its first
    // spelling in the enumeration.
    const std::string long_name(300, 'v');
    for (const std::string& n : {std::string("Zed"), std::string("alpha"), long_name, std::string("ZED")})
        ASSERT_EQ(SetBytes(k.get(), n.c_str(), REG_DWORD, "1234"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(k.get()), (std::vector<std::string>{"Zed", "alpha", long_name}));
    DWORD max_name = 0, values = 0, subkeys = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &max_name,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 5u);
    EXPECT_EQ(values, 3u);
    // The longest value name is the 300-character one, above the 255 limit on key names that the
    // next test checks.
    EXPECT_EQ(max_name, 300u);
}

// Each failing call is checked against the Win32 error code it must return.
TEST(RegistryApiTest, ErrorsAsWindowsGivesThem) {
    TempRegistry reg;
    RegKey k = Create(HKEY_LOCAL_MACHINE, "Software\\Errors");
    Create(k.get(), "Child\\Grandchild");
    ASSERT_EQ(SetBytes(k.get(), "Value", REG_SZ, std::string("hello\0", 6)), ERROR_SUCCESS);
    // closed is a real handle made stale on purpose, so the cases can use a handle value that was
    // once valid.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyExA(k.get(), "Child", 0, KEY_READ, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);

    RegKey out;
    struct Case {
        const char* what;
        LONG got;
        LONG want;
    };
    const std::string long_component(256, 'k');
    const std::string max_component(255, 'k');
    // A braced list evaluates its elements in order, so "closed handle" runs before "close twice",
    // and "name of 255" adds its key before the enumeration checks further down.
    const Case cases[] = {
        {"null handle", Open(nullptr, "x", &out), ERROR_INVALID_HANDLE},
        {"closed handle", Open(closed, "x", &out), ERROR_INVALID_HANDLE},
        {"close twice", RegCloseKey(closed), ERROR_INVALID_HANDLE},
        {"forged handle", RegQueryValueExA(reinterpret_cast<HKEY>(0x123456789abcull), "v", nullptr, nullptr, nullptr,
                                           nullptr),
         ERROR_INVALID_HANDLE},
        {"missing key", Open(k.get(), "Nope", &out), ERROR_FILE_NOT_FOUND},
        {"leading backslash", Open(k.get(), "\\Child", &out), ERROR_BAD_PATHNAME},
        {"empty component", Open(k.get(), "Child\\\\Grandchild", &out), ERROR_BAD_PATHNAME},
        {"trailing backslash", Open(k.get(), "Child\\", &out), ERROR_SUCCESS},
        {"name over 255", RegCreateKeyExA(k.get(), long_component.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                          out.put(), nullptr),
         ERROR_INVALID_PARAMETER},
        {"name of 255", RegCreateKeyExA(k.get(), max_component.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                        out.put(), nullptr),
         ERROR_SUCCESS},
        {"missing value", RegQueryValueExA(k.get(), "Nope", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND},
        {"delete missing value", RegDeleteValueA(k.get(), "Nope"), ERROR_FILE_NOT_FOUND},
        {"delete key with children", RegDeleteKeyA(k.get(), "Child"), ERROR_ACCESS_DENIED},
        {"delete missing key", RegDeleteKeyA(k.get(), "Nope"), ERROR_FILE_NOT_FOUND},
        {"null out handle", RegOpenKeyExA(k.get(), "Child", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER},
    };
    // A trailing backslash is accepted, while a leading one or an empty component between two
    // backslashes is a bad path; Child cannot be deleted while Grandchild exists.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // Buffers that are too small.
    char data[4];
    DWORD cb = sizeof data;
    DWORD type = 0;
    // The value is "hello" plus its zero, 6 bytes; a 4-byte buffer gets ERROR_MORE_DATA, and cb
    // reports the 6 bytes needed.
    EXPECT_EQ(RegQueryValueExA(k.get(), "Value", nullptr, &type, reinterpret_cast<BYTE*>(data), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 6u);
    char name[3];
    DWORD cch = sizeof name;
    // Three chars hold at most two plus a zero, which is too few for "Value" or for either subkey
    // name.
    EXPECT_EQ(RegEnumValueA(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(k.get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = sizeof name;
    // Errors has two subkeys here, Child and the 255-character one, so index 5 is past the end.
    EXPECT_EQ(RegEnumKeyExA(k.get(), 5, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A handle whose key was deleted.
    RegKey doomed = Create(k.get(), "Doomed");
    // The lower-case "doomed" still finds the key; the handle created earlier then reports
    // ERROR_KEY_DELETED for writes and reads alike.
    ASSERT_EQ(RegDeleteKeyA(k.get(), "doomed"), ERROR_SUCCESS);
    EXPECT_EQ(SetBytes(doomed.get(), "v", REG_SZ, ""), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(doomed.get(), "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
}

// Fixture hives are loaded and checked for predefined roots, link keys and the per-user hives.
TEST(RegistryApiTest, WineFixtureRootsLinksAndUsers) {
    TempRegistry reg;
    reg.CopyFixtureHives();
    RegKey init;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT", &init),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(Query(init.get(), "SHAREDMEMLOCATION", &type, &data));
    EXPECT_EQ(type, REG_SZ);
    // REG_SZ data comes back with its terminating zero counted: 5 bytes for "9000".
    EXPECT_EQ(data, std::string("9000\0", 5));

    // Wow6432Node\Classes is a link to Classes\Wow6432Node, whose AppId is a
    // link to Classes\AppId: two hops.
    RegKey direct, via_links, link_itself;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppId", &direct), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Classes\\AppId", &via_links), ERROR_SUCCESS);
    EXPECT_FALSE(SubkeyNames(direct.get()).empty());
    EXPECT_EQ(SubkeyNames(via_links.get()), SubkeyNames(direct.get()));
    // REG_OPTION_OPEN_LINK opens the link key itself, which has no subkeys and only its
    // SymbolicLinkValue of type REG_LINK.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\Wow6432Node\\AppId", &link_itself, REG_OPTION_OPEN_LINK),
              ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(link_itself.get()).empty());
    ASSERT_TRUE(Query(link_itself.get(), "SymbolicLinkValue", &type, &data));
    EXPECT_EQ(type, REG_LINK);

    // HKCR is HKLM\Software\Classes.
    RegKey classes;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes", &classes), ERROR_SUCCESS);
    // Enumerating directly on HKEY_CLASSES_ROOT must list the same keys as HKLM\Software\Classes.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), SubkeyNames(classes.get()));

    // HKCU and HKU\<SID> are one hive; HKU lists .Default and the SID.
    EXPECT_EQ(SubkeyNames(HKEY_USERS), (std::vector<std::string>{".Default", "S-1-5-21-0-0-0-1000"}));
    RegKey cu, by_sid, def;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Control Panel\\Desktop", &cu), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_USERS, "S-1-5-21-0-0-0-1000\\Control Panel\\Desktop", &by_sid), ERROR_SUCCESS);
    EXPECT_FALSE(ValueNames(cu.get()).empty());
    EXPECT_EQ(ValueNames(cu.get()), ValueNames(by_sid.get()));
    // A value written through HKEY_CURRENT_USER must be readable through the SID path at once,
    // which holds only if both names reach the same hive.
    ASSERT_EQ(SetBytes(cu.get(), "OrvaneProbe", REG_DWORD, "\1\0\0\0"), ERROR_SUCCESS);
    EXPECT_TRUE(Query(by_sid.get(), "OrvaneProbe", &type, &data));
    // ".DEFAULT" differs in case from the listed ".Default" and must still open.
    ASSERT_EQ(Open(HKEY_USERS, ".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", &def),
              ERROR_SUCCESS);
    EXPECT_TRUE(Query(def.get(), "AppData", &type, &data));
}

// Two link keys point at each other; following them must stop with ERROR_CANTOPEN instead of
// looping, while opening the link itself still works.
TEST(RegistryApiTest, LinkLoopsEndAfterBoundedHops) {
    TempRegistry reg;
    auto link_value = [](const char* target) {
        std::string le;
        // Builds the REG_LINK data as UTF-16LE by following each ASCII char with a zero byte, with
        // no terminator added.
        for (const char* p = target; *p; ++p) le += std::string{*p, '\0'};
        return le;
    };
    for (const char* name : {"Software\\A", "Software\\B"}) {
        RegKey k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS,
                                  nullptr, k.put(), nullptr),
                  ERROR_SUCCESS);
        // name[9] is the letter after "Software\\", so A links to B and B links to A.
        const std::string other = std::string("\\Registry\\Machine\\Software\\") + (name[9] == 'A' ? "B" : "A");
        ASSERT_EQ(SetBytes(k.get(), "SymbolicLinkValue", REG_LINK, link_value(other.c_str())), ERROR_SUCCESS);
    }
    // The hive text must mark link keys with a #link line.
    EXPECT_NE(reg.Read("system.reg").find("#link\n"), std::string::npos);
    RegKey k;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\A", &k), ERROR_CANTOPEN);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\A", &k, REG_OPTION_OPEN_LINK), ERROR_SUCCESS);
}

// The registry variable points at a directory that does not exist yet; reads must find nothing,
// and the first write makes the directories and system.reg.
TEST(RegistryApiTest, MissingDirectoryAndHiveAreCreatedOnFirstWrite) {
    TempRegistry reg;
    const std::string nested = reg.dir() + "/deeper/registry";
    ::setenv("ORVANE_REGISTRY", nested.c_str(), 1);
    RegKey k;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
    // A key created under HKEY_CLASSES_ROOT lands in HKLM\Software\Classes, where it is found
    // below under the case-different ".TXT".
    RegKey created = Create(HKEY_CLASSES_ROOT, ".txt");
    ASSERT_EQ(SetBytes(created.get(), "", REG_SZ, std::string("txtfile\0", 8)), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(nested + "/system.reg"));
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\.TXT", &k), ERROR_SUCCESS);
}

// Two handles to one key each write a value; the enumeration through the second handle, in write
// order, shows that the first handle's write did not drop the second's.
TEST(RegistryApiTest, HandleSeesAnotherWritersChange) {
    TempRegistry reg;
    RegKey first = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
    RegKey second;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Shared", &second), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(second.get(), "FromSecond", REG_DWORD, "\2\0\0\0"), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(first.get(), "FromFirst", REG_DWORD, "\1\0\0\0"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(second.get()), (std::vector<std::string>{"FromSecond", "FromFirst"}));
}

TEST(RegistryApiTest, HandleWhoseKeyWasDeletedAnswersKeyDeletedOnEveryRead) {
    TempRegistry reg;
    RegKey parent = Create(HKEY_LOCAL_MACHINE, "Software\\Parent");
    RegKey doomed = Create(parent.get(), "Doomed");
    ASSERT_EQ(SetBytes(doomed.get(), "v", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
    RegKey sub = Create(doomed.get(), "Sub");
    RegKey sibling = Create(parent.get(), "Sibling");
    ASSERT_EQ(SetBytes(sibling.get(), "kept", REG_DWORD, "\7\0\0\0"), ERROR_SUCCESS);
    // Opened, not created, and read once, so each handle holds its key's node
    // when the key goes away underneath it.
    RegKey reader, sibling_reader;
    ASSERT_EQ(Open(parent.get(), "Doomed", &reader), ERROR_SUCCESS);
    ASSERT_EQ(Open(parent.get(), "Sibling", &sibling_reader), ERROR_SUCCESS);
    ASSERT_EQ(ValueNames(reader.get()), std::vector<std::string>{"v"});
    ASSERT_EQ(ValueNames(sibling_reader.get()), std::vector<std::string>{"kept"});
    // Sub is removed first because a key with subkeys cannot be deleted, as the error test shows.
    ASSERT_EQ(RegDeleteKeyA(doomed.get(), "Sub"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(parent.get(), "Doomed"), ERROR_SUCCESS);

    char name[64];
    DWORD cch = sizeof name;
    BYTE data[16];
    DWORD cb = sizeof data;
    DWORD subkeys = 0;
    HKEY child = nullptr;
    // The reads run in list order during initialisation. "enum values" resets cch with the comma
    // operator because "enum keys" may have changed it. The last entry uses the handle created on
    // Sub, whose key was deleted first.
    const struct {
        const char* what;
        LONG got;
    } reads[] = {
        {"query info", RegQueryInfoKeyA(reader.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr)},
        {"enum keys", RegEnumKeyExA(reader.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr)},
        {"enum values", (cch = sizeof name, RegEnumValueA(reader.get(), 0, name, &cch, nullptr, nullptr, data, &cb))},
        {"query value", RegQueryValueExA(reader.get(), "v", nullptr, nullptr, data, &cb)},
        {"open below", RegOpenKeyExA(reader.get(), "Sub", 0, KEY_READ, &child)},
        {"sub-key handle", RegQueryInfoKeyA(sub.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr)},
    };
    for (const auto& r : reads) EXPECT_EQ(r.got, ERROR_KEY_DELETED) << r.what;
    // The sibling's handle finds its key again after the removal.
    EXPECT_EQ(ValueNames(sibling_reader.get()), std::vector<std::string>{"kept"});
    // Parent's listing shows only Sibling, so the deletion also reached parent's view.
    EXPECT_EQ(SubkeyNames(parent.get()), std::vector<std::string>{"Sibling"});
}

TEST(RegistryApiTest, OpenSeesAnotherProcessesWriteMadeAfterTheParentWasOpened) {
    TempRegistry reg;
    RegKey parent = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
    RegKey before = Create(parent.get(), "Child");
    ASSERT_EQ(ValueNames(before.get()), std::vector<std::string>{});
    ASSERT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::string>{"Software"});

    // The parent has already read Child and the root's subkeys, so it holds views from before the
    // child process writes.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HKEY k = nullptr;
        // Each failing step exits with its own code, 2 to 4, so the status check below shows which
        // one failed; _exit skips the parent's atexit handlers and stdio flushing in the copied
        // process.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Shared\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr) != ERROR_SUCCESS)
            _exit(2);
        const DWORD v = 42;
        if (RegSetValueExA(k, "FromChild", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
            _exit(3);
        RegCloseKey(k);
        HKEY top = nullptr;
        // "System" is a new top-level key, visible only if the root enumeration reads the hive
        // again.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &top, nullptr) !=
            ERROR_SUCCESS)
            _exit(4);
        RegCloseKey(top);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Re-opening through the handle opened before the write, and opening
    // afresh from the root, both see it.
    RegKey reopened, fresh;
    ASSERT_EQ(Open(parent.get(), "Child", &reopened), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(reopened.get()), std::vector<std::string>{"FromChild"});
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Shared\\Child", &fresh), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(fresh.get()), std::vector<std::string>{"FromChild"});
    // A call made directly on a predefined root is an open of its own.
    EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"Software", "System"}));
    // Handles share their hive, so the handle opened before the write sees
    // it once an open has read the hive again.
    EXPECT_EQ(ValueNames(before.get()), std::vector<std::string>{"FromChild"});
}

TEST(RegistryApiTest, TwoProcessesAddingValuesLoseNothing) {
    TempRegistry reg;
    Create(HKEY_LOCAL_MACHINE, "Software\\Race");
    int go[2];
    // The pipe is a start barrier: both children block in read until the parent closes its write
    // end and the read returns end of file.
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1);  // start together
            HKEY k = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Race", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) _exit(2);
            for (int i = 0; i < 200; ++i) {
                // The names p0_0..p0_199 and p1_0..p1_199 never clash, so 400 values means neither
                // process overwrote the other's additions with an older hive.
                const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                const DWORD v = static_cast<DWORD>(i);
                if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
                    ERROR_SUCCESS)
                    _exit(3);
            }
            RegCloseKey(k);
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // releases both children at once
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    RegKey k;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Race", &k), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(k.get()).size(), 400u);
}

TEST(RegistryApiTest, EveryWriteOfAHiveBumpsTheGenerationInItsLockFile) {
    TempRegistry reg;
    const std::string lock = reg.path("system.reg.lock");
    // Creating the first key writes the hive for the first time, which leaves generation 1.
    RegKey k = Create(HKEY_LOCAL_MACHINE, "Software\\Gen");
    ASSERT_EQ(reg.Read("system.reg.lock"), GenerationRecord(1));
    // Every successful change raises the generation by one: a failing delete leaves it at 4,
    // twenty writes inside a batch add one at commit (4 to 5), and opening and reading add none.
    const struct {
        const char* what;
        std::function<LONG()> change;
        LONG result;
        std::uint64_t generation;
    } steps[] = {
        {"set a value", [&] { return SetBytes(k.get(), "v", REG_DWORD, "\1\0\0\0"); }, ERROR_SUCCESS, 2},
        {"create a key", [&] { return RegCreateKeyA(k.get(), "Sub", RegKey().put()); }, ERROR_SUCCESS, 3},
        {"delete a key", [&] { return RegDeleteKeyA(k.get(), "Sub"); }, ERROR_SUCCESS, 4},
        {"a change that fails", [&] { return RegDeleteValueA(k.get(), "absent"); }, ERROR_FILE_NOT_FOUND, 4},
        {"a batch of many changes",
         [&] {
             // The batch lives only inside the lambda, and its commit result becomes the step's
             // result.
             platform::RegBatch batch(k.get());
             for (int i = 0; i < 20; ++i) SetBytes(k.get(), ("b" + std::to_string(i)).c_str(), REG_DWORD, "\0\0\0\0");
             return batch.commit();
         },
         ERROR_SUCCESS, 5},
        {"opening and reading", [&] { return Open(HKEY_LOCAL_MACHINE, "Software\\Gen", &k); }, ERROR_SUCCESS, 5},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.change(), step.result) << step.what;
        EXPECT_EQ(GenerationIn(reg.Read("system.reg.lock")), static_cast<long long>(step.generation)) << step.what;
    }
}

TEST(RegistryApiTest, AnotherWritersChangeIsSeenWhenTheFileStatDoesNotShowIt) {
    TempRegistry reg;
    RegKey writer = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
    ASSERT_EQ(SetBytes(writer.get(), "V", REG_DWORD, std::string("\1\0\0\0", 4)), ERROR_SUCCESS);
    RegKey reader;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Shared", &reader), ERROR_SUCCESS);
    // The reader has now read the hive once and holds V = 1.
    ASSERT_EQ(QueryDword(reader.get(), "V"), 1u);
    const std::string hive = reg.path("system.reg");
    // What another process of ours does: bump the generation and replace the
    // hive, here by a file the stat cannot tell from the old one.
    auto other_writer = [&](const char* from, const char* to) {
        const long long g = GenerationIn(reg.Read("system.reg.lock"));
        ASSERT_GT(g, 0);
        reg.Write("system.reg.lock", GenerationRecord(static_cast<std::uint64_t>(g) + 1));
        ASSERT_TRUE(RewriteKeepingIdentity(hive, from, to)) << "the fixture must keep inode, size and mtime";
    };

    // An open from the root reads the hive again.
    other_writer("\"V\"=dword:00000001", "\"V\"=dword:00000002");
    RegKey reopened;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Shared", &reopened), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(reopened.get(), "V"), 2u);

    // A write through a handle opened before applies its change to the other
    // writer's content: nothing is lost.
    other_writer("\"V\"=dword:00000002", "\"V\"=dword:00000003");
    // writer was opened before both outside changes; its write of W must land on the hive that
    // holds V = 3, so the file keeps both.
    ASSERT_EQ(SetBytes(writer.get(), "W", REG_DWORD, std::string("\4\0\0\0", 4)), ERROR_SUCCESS);
    const std::string text = reg.Read("system.reg");
    EXPECT_NE(text.find("\"V\"=dword:00000003"), std::string::npos) << text;
    EXPECT_NE(text.find("\"W\"=dword:00000004"), std::string::npos) << text;
}

TEST(RegistryApiTest, BrokenLockFileReadsAsGenerationZeroAndIsRepairedByTheNextWrite) {
    const std::string good = GenerationRecord(5);
    std::string bad_check = good;
    // Byte 20 lies in the complement (bytes 16 to 23), so flipping one bit there breaks only the
    // check.
    bad_check[20] = static_cast<char>(bad_check[20] ^ 1);
    // Lock content that is not a valid record reads as generation 0, so the next write leaves 1; a
    // valid record followed by extra bytes still reads as 5, so the write leaves 6.
    const struct {
        const char* what;
        bool present;
        std::string content;
        std::uint64_t after_write;  // the generation the next write leaves
    } cases[] = {
        {"missing", false, "", 1},
        {"empty", true, "", 1},
        {"short", true, good.substr(0, 12), 1},
        {"foreign", true, "not a generation record at all\n", 1},
        {"bad complement", true, bad_check, 1},
        {"trailing bytes", true, good + "tail", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh registry and a hand-written hive with V = 1.
        TempRegistry reg;
        reg.Write("system.reg",
                  "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
                  "[Software\\\\Lock] 1700000000\n#time=1da1b0f2c1e2a00\n\"V\"=dword:00000001\n");
        auto damage = [&] {
            if (c.present) {
                reg.Write("system.reg.lock", c.content);
            } else {
                std::filesystem::remove(reg.path("system.reg.lock"));
            }
        };
        damage();
        RegKey k;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Lock", &k), ERROR_SUCCESS);
        ASSERT_EQ(QueryDword(k.get(), "V"), 1u);
        ASSERT_EQ(SetBytes(k.get(), "W", REG_DWORD, std::string("\2\0\0\0", 4)), ERROR_SUCCESS);
        EXPECT_EQ(reg.Read("system.reg.lock"), GenerationRecord(c.after_write));
        // Damaged again while this process knows the repaired generation, with
        // the hive changed behind an unchanged stat: the open reads it again.
        damage();
        ASSERT_TRUE(RewriteKeepingIdentity(reg.path("system.reg"), "\"V\"=dword:00000001", "\"V\"=dword:00000007"));
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Lock", &k), ERROR_SUCCESS);
        EXPECT_EQ(QueryDword(k.get(), "V"), 7u);
        // W still being 2 shows that the reread took the rewritten file, which changed only V.
        EXPECT_EQ(QueryDword(k.get(), "W"), 2u);
    }
}

TEST(RegistryApiTest, BatchWritesOnceWhenItEnds) {
    TempRegistry reg;
    RegKey root = Create(HKEY_LOCAL_MACHINE, "Software\\Batch");
    struct stat before;
    // The check below relies on a hive write giving system.reg a new inode; the same inode during
    // the batch means no write has happened yet.
    ASSERT_EQ(::stat(reg.path("system.reg").c_str(), &before), 0);
    {
        platform::RegBatch batch(root.get());
        ASSERT_EQ(batch.status(), ERROR_SUCCESS);
        for (int i = 0; i < 50; ++i) {
            RegKey sub = Create(root.get(), ("K" + std::to_string(i)).c_str());
            ASSERT_EQ(SetBytes(sub.get(), "v", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
        }
        struct stat during;
        ASSERT_EQ(::stat(reg.path("system.reg").c_str(), &during), 0);
        EXPECT_EQ(during.st_ino, before.st_ino);  // nothing written yet
        // The 50 keys and their values reach the file in this one commit.
        EXPECT_EQ(batch.commit(), ERROR_SUCCESS);
    }
    RegKey fresh;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Batch", &fresh), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(fresh.get()).size(), 50u);
    // A batch cannot be opened on a predefined root handle; its status reports
    // ERROR_INVALID_HANDLE.
    platform::RegBatch on_root(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(on_root.status(), ERROR_INVALID_HANDLE);
}

TEST(RegistryApiTest, WritesThroughHandlesOpenedSeparatelyJoinTheOpenBatch) {
    TempRegistry reg;
    RegKey batch_key = Create(HKEY_LOCAL_MACHINE, "Software\\Batch");
    const std::string before = reg.Read("system.reg");
    // The generation before the batch, to show that the whole batch costs exactly one write.
    const long long generation = GenerationIn(reg.Read("system.reg.lock"));
    {
        platform::RegBatch batch(batch_key.get());
        ASSERT_EQ(batch.status(), ERROR_SUCCESS);
        // Opened from the root, not from the batch's handle: the write must
        // not wait for the lock file the batch holds.
        RegKey separate;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Batch", 0, KEY_ALL_ACCESS, separate.put()),
                  ERROR_SUCCESS);
        ASSERT_EQ(SetBytes(separate.get(), "Joined", REG_DWORD, std::string("\5\0\0\0", 4)), ERROR_SUCCESS);
        RegKey created = Create(HKEY_LOCAL_MACHINE, "Software\\AlsoJoined");
        // Every handle sees the change at once; the file does not, yet.
        EXPECT_EQ(QueryDword(batch_key.get(), "Joined"), 5u);
        // AlsoJoined lands under Software, so the root still lists only Software.
        EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::string>{"Software"});
        RegKey other;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\AlsoJoined", &other), ERROR_SUCCESS);
        // The file stays unchanged, byte for byte, until commit.
        EXPECT_EQ(reg.Read("system.reg"), before);
        EXPECT_EQ(batch.commit(), ERROR_SUCCESS);
    }
    const std::string text = reg.Read("system.reg");
    EXPECT_NE(text.find("\"Joined\"=dword:00000005"), std::string::npos) << text;
    EXPECT_NE(text.find("[Software\\\\AlsoJoined]"), std::string::npos) << text;
    EXPECT_EQ(GenerationIn(reg.Read("system.reg.lock")), generation + 1);  // one write for the whole batch
}

TEST(RegistryApiTest, EachRegistryDirectoryKeepsItsOwnHives) {
    TempRegistry first;
    // kept is opened while the first registry is in force.
    RegKey kept = Create(HKEY_LOCAL_MACHINE, "Software\\Machine");
    ASSERT_EQ(SetBytes(kept.get(), "Name", REG_SZ, std::string("first\0", 6)), ERROR_SUCCESS);
    {
        TempRegistry second;  // in force for its scope
        RegKey k;
        // The second registry starts empty, so the key made in the first one is not found.
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Machine", &k), ERROR_FILE_NOT_FOUND);
        k = Create(HKEY_LOCAL_MACHINE, "Software\\Machine");
        ASSERT_EQ(SetBytes(k.get(), "Name", REG_SZ, std::string("second\0", 7)), ERROR_SUCCESS);
        // A handle opened before the switch stays on its own machine's hive.
        ASSERT_EQ(SetBytes(kept.get(), "Late", REG_SZ, std::string("first\0", 6)), ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(k.get()), std::vector<std::string>{"Name"});
    }
    ::setenv("ORVANE_REGISTRY", first.dir().c_str(), 1);
    RegKey again;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Machine", &again), ERROR_SUCCESS);
    DWORD type = 0;
    std::string name;
    ASSERT_TRUE(Query(again.get(), "Name", &type, &name));
    EXPECT_EQ(name, std::string("first\0", 6));
    // Late was written through kept while the second registry was in force, yet it landed in the
    // first hive.
    EXPECT_EQ(ValueNames(again.get()), (std::vector<std::string>{"Name", "Late"}));
}

TEST(RegistryApiTest, RunningWineServerRefusesWrites) {
    TempRegistry reg;
    RegKey k = Create(HKEY_LOCAL_MACHINE, "Software\\Wine");
    struct stat st;
    ASSERT_EQ(::stat(reg.dir().c_str(), &st), 0);
    char server_dir[128];
    // The server directory is named from the user id and from the device and inode of the registry
    // directory, both in hex.
    std::snprintf(server_dir, sizeof server_dir, "/tmp/.wine-%u/server-%llx-%llx", unsigned(::getuid()),
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    std::filesystem::create_directories(server_dir);
    const std::string lock = std::string(server_dir) + "/lock";
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Stands in for wineserver: holds an fcntl lock on "lock".
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_SETLK fails at once if the lock is taken, and the child then exits; since the parent
        // closes its own write end, its read of ready sees end of file and fails instead of
        // hanging.
        if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(release[0], &c, 1);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c;
    // Writes are tested only after the child signals that it holds the lock.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    std::vector<std::string> lines;
    {
        platform::ScopedRegistryDiagnostics sink([&](const std::string& l) { lines.push_back(l); });
        // While the lock is held, value writes, key creation and batches are refused with
        // ERROR_ACCESS_DENIED, and the first diagnostic line must name the server.
        EXPECT_EQ(SetBytes(k.get(), "v", REG_SZ, ""), ERROR_ACCESS_DENIED);
        RegKey sub;
        EXPECT_EQ(RegCreateKeyExA(k.get(), "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
                  ERROR_ACCESS_DENIED);
        platform::RegBatch batch(k.get());
        EXPECT_EQ(batch.status(), ERROR_ACCESS_DENIED);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Wine server"), std::string::npos) << lines[0];

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child's exit releases its fcntl lock, so the same write now succeeds.
    EXPECT_EQ(SetBytes(k.get(), "v", REG_SZ, ""), ERROR_SUCCESS);
    std::filesystem::remove_all(server_dir);
}

TEST(RegistryApiTest, MalformedHiveLineIsReportedAndTheRestKept) {
    TempRegistry reg;
    reg.Write("system.reg",
              "WINE REGISTRY Version 2\n"
              ";; All keys relative to REGISTRY\\\\Machine\n"
              "\n"
              "[Software\\\\Kept] 1700000000\n"
              "#time=1da1b0f2c1e2a00\n"
              "\"Bad\"=dword:zz\n"
              "\"Good\"=dword:00000002\n");
    std::vector<std::string> lines;
    platform::ScopedRegistryDiagnostics sink([&](const std::string& l) { lines.push_back(l); });
    RegKey k;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Kept", &k), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(k.get()), std::vector<std::string>{"Good"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(reg.path("system.reg") + ":6: ", 0), 0u) << lines[0];
}

TEST(RegistryApiTest, ErrorTexts) {
    EXPECT_EQ(platform::ErrorMessageText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
    EXPECT_EQ(platform::ErrorMessageText(ERROR_KEY_DELETED),
              "Illegal operation attempted on a registry key that has been marked for deletion.");
    // Codes without a message text get "Unknown error" followed by the number.
    EXPECT_EQ(platform::ErrorMessageText(99999), "Unknown error 99999.");
    char buf[10];
    // With a 10-byte buffer the text is cut to 9 chars plus a terminating zero, and the return is
    // the count of chars written, not counting the zero.
    EXPECT_EQ(platform::FormatErrorMessage(ERROR_ACCESS_DENIED, buf, sizeof buf), 9u);
    EXPECT_STREQ(buf, "Access is");
}

}  // namespace
