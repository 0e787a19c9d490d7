// Wine's registry text format: reading, writing Wine's exact bytes, and
// malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/hive_file.h"
#include "tests/platform/registry_test_util.h"

namespace hive = platform::hive;
using orvane_test::TempRegistry;

namespace {

// Runs ParseHive under the file name "test.reg", so each diagnostic the callback receives begins
// "test.reg:<line>: " as the malformed-input test expects. When diags is null, diagnostics are
// dropped.
hive::Hive Parse(const std::string& text, std::vector<std::string>* diags = nullptr) {
    hive::Hive h;
    hive::ParseHive(text, "test.reg", &h, [&](const std::string& line) {
        if (diags) diags->push_back(line);
    });
    return h;
}

// Walks the tree one backslash-separated component at a time. It passes each component through
// Fold before FindSubkey, so u"software\\T[1]" and u"Software\\t[1]\\LINK" match whatever case the
// file used. It returns null at the first missing component, and returns the root for an empty
// path.
const hive::Key* Find(const hive::Hive& h, const std::u16string& path) {
    const hive::Key* k = h.root.get();
    std::size_t start = 0;
    while (k != nullptr && start < path.size()) {
        std::size_t sep = path.find(u'\\', start);
        if (sep == std::u16string::npos) sep = path.size();
        k = k->FindSubkey(hive::Fold(path.substr(start, sep - start)));
        // Moving past the separator ends the loop once start exceeds the size, so a trailing
        // backslash adds no empty component.
        start = sep + 1;
    }
    return k;
}

// Narrows each int to char, so values above 0x7f such as 0xe9 or 0xac become those raw bytes in
// the string.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// A hive with every kind of value, written out as Wine writes it.
const char kEveryType[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\T\\[1\\]] 1700000000\n"
    "#time=1da1b0f2c1e2a00\n"
    "#class=\"Cls\"\n"
    "#unknown option\n"
    "@=\"default\"\n"
    "\"Sz\"=\"a\\\\b \\\"q\\\" \\n\\t\\r end\"\n"
    "\"Uni\"=\"caf\\xe9 \\x20ac1\"\n"
    "\"Nul\"=\"a\\0b\\0001\"\n"
    "\"Exp\"=str(2):\"%PATH%\"\n"
    "\"Multi\"=str(7):\"one\\0two\\0\"\n"
    "\"Empty\"=hex(1):\n"
    "\"Unterminated\"=hex(1):41,00\n"
    "\"Odd\"=hex(2):41\n"
    "\"Dword\"=dword:deadbeef\n"
    "\"ShortDword\"=hex(4):01,02\n"
    "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
    "\"None\"=hex(0):\n"
    "\"Unknown\"=hex(ffff0007):03,00,00,00\n"
    "\"Big\"=hex(5):00,00,00,01\n"
    "\"B\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
    "  17,18,19,1a,1b,1c,1d\n"
    "\"Quote\\\"Name\"=\"\"\n"
    "\n"
    "[Software\\\\T\\[1\\]\\\\Link] 1700000000\n"
    "#time=1da1b0f2c1e2a00\n"
    "#link\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00,41,00\n";

// The serialized text must equal the input exactly, so any change to escaping, the "#" option
// lines, the backslash line continuation or value order fails here. The checks that follow then
// confirm what each line decoded to.
TEST(HiveFileTest, EveryValueTypeRoundTripsByteForByte) {
    std::vector<std::string> diags;
    const hive::Hive h = Parse(kEveryType, &diags);
    EXPECT_TRUE(diags.empty()) << diags.front();
    EXPECT_EQ(hive::SerializeHive(h), kEveryType);

    const hive::Key* k = Find(h, u"software\\T[1]");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->name, u"T[1]");
    EXPECT_TRUE(k->has_class);
    EXPECT_EQ(k->klass, u"Cls");
    EXPECT_EQ(k->stamp, 1700000000u);
    // stamp comes from the number after the header's closing bracket, and modif from the hex
    // digits of the "#time=" line.
    EXPECT_EQ(k->modif, 0x1da1b0f2c1e2a00ull);

    struct Case {
        std::u16string name;
        DWORD type;
        std::string data;
    };
    // String types are stored as UTF-16LE with a terminating NUL appended, and "\x20ac" lands as
    // bytes 0xac,0x20. The "\0001" escape in "Nul" yields one NUL unit followed by '1'.
    // dword:deadbeef is stored little-endian as ef,be,ad,de. hex(...) data is kept exactly as
    // listed: short, odd-length or empty data gets no terminator and no padding. An empty quoted
    // string still holds its two-byte terminator.
    const std::vector<Case> cases = {
        {u"", 1, Bytes({'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0})},
        {u"Sz", 1, hive::Utf8ToUtf16Le(std::string("a\\b \"q\" \n\t\r end") + '\0')},
        {u"Uni", 1, Bytes({'c', 0, 'a', 0, 'f', 0, 0xe9, 0, ' ', 0, 0xac, 0x20, '1', 0, 0, 0})},
        {u"Nul", 1, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, '1', 0, 0, 0})},
        {u"Exp", 2, hive::Utf8ToUtf16Le(std::string("%PATH%\0", 7))},
        {u"Multi", 7, hive::Utf8ToUtf16Le(std::string("one\0two\0\0", 9))},
        {u"Empty", 1, ""},
        {u"Unterminated", 1, Bytes({0x41, 0})},
        {u"Odd", 2, Bytes({0x41})},
        {u"Dword", 4, Bytes({0xef, 0xbe, 0xad, 0xde})},
        {u"ShortDword", 4, Bytes({1, 2})},
        {u"Qword", 11, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {u"None", 0, ""},
        {u"Unknown", 0xffff0007u, Bytes({3, 0, 0, 0})},
        {u"Big", 5, Bytes({0, 0, 0, 1})},
        {u"Quote\"Name", 1, Bytes({0, 0})},
    };
    for (const Case& c : cases) {
        const hive::Value* v = k->FindValue(c.name);
        ASSERT_NE(v, nullptr) << hive::UnitsToUtf8(c.name);
        EXPECT_EQ(v->type, c.type) << hive::UnitsToUtf8(c.name);
        EXPECT_EQ(v->data, c.data) << hive::UnitsToUtf8(c.name);
    }
    // Values keep creation order.
    EXPECT_EQ(k->values().front().name, u"");
    EXPECT_EQ(k->values().back().name, u"Quote\"Name");
    const hive::Key* link = Find(h, u"Software\\t[1]\\LINK");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->link);
}

// Each fixture must parse without any diagnostic and then serialize back to identical bytes.
TEST(HiveFileTest, WineFixtureHivesWriteBackByteIdentical) {
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        const std::string text = TempRegistry::ReadFile(TempRegistry::FixtureHive(name));
        ASSERT_FALSE(text.empty()) << name;
        std::vector<std::string> diags;
        const hive::Hive h = Parse(text, &diags);
        EXPECT_TRUE(diags.empty()) << name << ": " << diags.front();
        EXPECT_TRUE(hive::SerializeHive(h) == text) << name << " differs after load and write";
    }
}

TEST(HiveFileTest, WineFixtureContent) {
    const hive::Hive h = Parse(TempRegistry::ReadFile(TempRegistry::FixtureHive("system.reg")));
    EXPECT_EQ(h.relative_to, "REGISTRY\\\\Machine");
    EXPECT_EQ(h.key_count, 9311u);  // 8883 headers plus the keys only implied by their paths
    const hive::Key* k = Find(h, u"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT");
    ASSERT_NE(k, nullptr);
    const hive::Value* v = k->FindValue(u"sharedmemlocation");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(hive::Utf16LeToUtf8(v->data), std::string("9000\0", 5));
    // Sub-keys are in Wine's order: lower-cased names, so '_' before letters.
    const hive::Key* cs = Find(h, u"Software\\Classes\\MIME\\Database\\Charset");
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->subkeys().front()->name, u"_autodetect");
    const hive::Key* link = Find(h, u"Software\\Classes\\Wow6432Node\\AppId");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->link);
}

TEST(HiveFileTest, MalformedLinesAreReportedWithLineAndSkipped) {
    const std::string text =
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to REGISTRY\\\\Machine\n"
        "\n"
        "[Good] 1\n"
        "\"A\"=dword:00000001\n"
        "\"B\"=dword:xyz\n"            // line 6
        "\"C\"=hex:01,0\n"             // line 7
        "\"D\"=\"unterminated\n"       // line 8
        "garbage line\n"               // line 9
        "\"E\"=str(2):\"ok\"\n"
        "\"F\"=hex:01,\\\n"
        "  zz\n"                       // line 12
        "[Bad\\\\\\\\Empty] 1\n"       // line 13
        "\"Lost\"=\"x\"\n"
        "[Unclosed 1\n"                // line 15
        "[Good\\\\Child] 1\n"
        "\"G\"=\"kept\"\n";
    std::vector<std::string> diags;
    const hive::Hive h = Parse(text, &diags);
    ASSERT_EQ(diags.size(), 7u);
    const char* expected_prefixes[] = {"test.reg:6: ", "test.reg:7: ", "test.reg:8: ", "test.reg:9: ",
                                       "test.reg:12: ", "test.reg:13: ", "test.reg:15: "};
    for (std::size_t i = 0; i < diags.size(); ++i)
        EXPECT_EQ(diags[i].rfind(expected_prefixes[i], 0), 0u) << diags[i];
    const hive::Key* good = Find(h, u"Good");
    ASSERT_NE(good, nullptr);
    std::vector<std::u16string> names;
    for (const auto& v : good->values()) names.push_back(v.name);
    // Only A and E survive: B, C, D and F were rejected, and G belongs to the child key.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"E"}));
    const hive::Key* child = Find(h, u"Good\\Child");
    ASSERT_NE(child, nullptr);
    EXPECT_NE(child->FindValue(u"G"), nullptr);
    EXPECT_EQ(Find(h, u"Bad"), nullptr);
}

// Inputs include byte sequences that are not valid UTF-8 and an embedded NUL. Both conversion
// pairs must return the original bytes unchanged.
TEST(HiveFileTest, Utf8ConversionRoundTripsAnyBytes) {
    const std::vector<std::string> inputs = {
        "plain", "caf\xc3\xa9", "\xf0\x9f\x98\x80", std::string("\xff\xfe\x80 \xc3", 5),
        "\xed\xa0\x80\xed\xb0\x80", "\xed\xb2\x80", std::string("a\0b", 3), "\xe0\x80\xaf"};
    for (const std::string& in : inputs) {
        EXPECT_EQ(hive::UnitsToUtf8(hive::Utf8ToUnits(in)), in);
        EXPECT_EQ(hive::Utf16LeToUtf8(hive::Utf8ToUtf16Le(in)), in);
    }
}

// Folding covers Latin-1, Greek including final sigma, Cyrillic and Ÿ outside Latin-1, while
// distinct punctuation such as '_' and '-' stays distinct.
TEST(HiveFileTest, NamesFoldBeyondAscii) {
    EXPECT_EQ(hive::Fold(u"ÀÉÎ"), hive::Fold(u"àéî"));
    EXPECT_EQ(hive::Fold(u"ΣΑΣ"), hive::Fold(u"σας"));
    EXPECT_EQ(hive::Fold(u"ПРИВЕТ"), hive::Fold(u"привет"));
    EXPECT_EQ(hive::Fold(u"Ÿ"), hive::Fold(u"ÿ"));
    EXPECT_NE(hive::Fold(u"a_"), hive::Fold(u"a-"));
}

}  // namespace
