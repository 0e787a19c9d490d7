// Object identifiers: parsing and printing, resolution to nodes and keys, the
// identifier of a node or key, malformed identifiers, and full key names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/hand_forest.h"
#include "tests/engine/machine_fixture.h"

using hand_forest::HandForest;
using testing_machine::Machine;

namespace {

std::vector<int> Components(const OVTree& t, int count) { return std::vector<int>(t.m_oid, t.m_oid + count); }

TEST(OidParse, TableOfTexts) {
    struct Case {
        std::string text;
        int count;
        std::vector<int> components;
    };
    const Case cases[] = {
        {"55.1.17.4", 4, {55, 1, 17, 4}},
        {"123..2...5", 3, {123, 2, 5}},
        {"-77.2.3", 3, {-77, 2, 3}},
        {"", 0, {}},
        {"...", 0, {}},
        {"12.abc.3", 3, {12, 0, 3}},
        {"7.99999999999", 2, {7, 2147483647}},
    };
    Machine m;
    OVTree t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        t.m_oid[5] = 99;  // left over from an earlier identifier
        EXPECT_EQ(t.OVMakeOid_a(c.text), c.count);
        EXPECT_EQ(Components(t, c.count), c.components);
        for (int i = std::max(c.count, 1); i < OV_MAX_DEPTH; ++i) EXPECT_EQ(t.m_oid[i], 0) << i;
    }
    // More than 50 components: 50 are stored, no more.
    std::string many = "1";
    for (int i = 0; i < 60; ++i) many += ".2";
    EXPECT_EQ(t.OVMakeOid_a(many), OV_MAX_DEPTH);
}

TEST(OidPrint, PrintsUntilTheFirstZeroAndRoundTripsNegativeRootIds) {
    Machine m;
    OVTree t;
    char out[100];
    t.OVMakeOid_a("-123456.3.9.0.4");
    t.OVOidConvert_itos(out);
    EXPECT_STREQ(out, "-123456.3.9");
    t.OVMakeOid_a(out);
    EXPECT_EQ(t.m_oid[0], -123456);

    std::unique_ptr<char[]> plain(t.OVMakeOidwithoutDOT("-12.3..45"));
    EXPECT_STREQ(plain.get(), "-12345");
}

// C: (ordinal 1) with WINDOWS(3)\SYSTEM(2)\KERNEL32.DLL(5) and BOOT.INI(4);
// D: (ordinal 2) with X(7). HKLM (root 2, ordinal 3) with SOFTWARE(1)\Classes(2).
class Oids : public ::testing::Test {
protected:
    void SetUp() override {
        t_.m_root.rootId = 55;
        c_ = f_.Volume('C', 1);
        windows_ = f_.Node(c_, "WINDOWS", 3, {{0, OV_ADDED}}, true);
        system_ = f_.Node(windows_, "SYSTEM", 2, {{0, OV_ADDED}}, true);
        kernel_ = f_.Node(system_, "KERNEL32.DLL", 5, {{0, OV_ADDED}});
        boot_ = f_.Node(c_, "BOOT.INI", 4, {{0, OV_ADDED}});
        d_ = f_.Volume('D', 2);
        x_ = f_.Node(d_, "X", 7, {{0, OV_ADDED}});
        t_.m_fileTreeLoaded = true;
        t_.m_volumeIds[0] = 1;
        t_.m_volumeIds[1] = 2;
        hklm_ = f_.Root(OV_HKEY_LOCAL_MACHINE, 3);
        software_ = f_.Key(hklm_, "SOFTWARE", 1);
        classes_ = f_.Key(software_, "Classes", 2);
        t_.m_regRootIds[OV_HKEY_LOCAL_MACHINE - 1] = 3;
    }

    Machine m_;
    OVTree t_;
    HandForest f_{t_};
    OVVolume_s* c_ = nullptr;
    OVVolume_s* d_ = nullptr;
    OVNode_s* windows_ = nullptr;
    OVNode_s* system_ = nullptr;
    OVNode_s* kernel_ = nullptr;
    OVNode_s* boot_ = nullptr;
    OVNode_s* x_ = nullptr;
    OVRegRoot_s* hklm_ = nullptr;
    OVRegKey_s* software_ = nullptr;
    OVRegKey_s* classes_ = nullptr;
};

TEST_F(Oids, NodeIdentifiersResolveAndRoundTrip) {
    char out[100];
    for (OVNode_s* node : {windows_, system_, kernel_, boot_, x_}) {
        ASSERT_TRUE(t_.OVGetFullOid(node, out));
        EXPECT_EQ(t_.OVGetFileNodePtr(out), node) << out;
        EXPECT_EQ(t_.OVgetFileTreePtr(out), node) << out;
    }
    t_.OVGetFullOid(kernel_, out);
    EXPECT_STREQ(out, "55.1.3.2.5");
    t_.OVGetFullOid(x_, out);
    EXPECT_STREQ(out, "55.2.7");
}

TEST_F(Oids, KeyIdentifiersResolveAndNamesAreFull) {
    char out[200];
    ASSERT_TRUE(t_.OVGetFullOid(classes_, out));
    EXPECT_STREQ(out, "55.3.1.2");
    EXPECT_EQ(t_.OVOIDGetRegKeyPtr(out), classes_);
    EXPECT_EQ(t_.OVgetRegTreePtr(out), classes_);
    EXPECT_EQ(t_.OVOidGetRegType(), OV_HKEY_LOCAL_MACHINE);
    EXPECT_EQ(t_.OVRegInstance(), 1);
    EXPECT_EQ(t_.OVFileInstance(), 0);
    // A node identifier never resolves to a key, nor a key identifier to a node.
    EXPECT_EQ(t_.OVgetRegTreePtr("55.1.3"), nullptr);
    EXPECT_EQ(t_.OVgetFileTreePtr("55.3.1"), nullptr);

    EXPECT_EQ(t_.OVMakeFullKeyName(out, software_), 27);
    EXPECT_STREQ(out, "HKEY_LOCAL_MACHINE\\SOFTWARE");
    t_.OVMakeFullKeyName(out, classes_);
    EXPECT_STREQ(out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes");

    // Running path: the walk is at depth 2 below SOFTWARE; deeper entries are
    // leftovers and are cleared.
    t_.m_keyAtDepth[1] = software_;
    t_.m_keyAtDepth[2] = classes_;
    t_.m_keyAtDepth[3] = software_;
    t_.context().writeDepth = 2;
    char running[1024];
    EXPECT_EQ(t_.OVMakeFullKeyName(running), 17);
    EXPECT_STREQ(running, "SOFTWARE\\Classes\\");
    EXPECT_EQ(t_.m_keyAtDepth[3], nullptr);
}

// Malformed identifiers resolve to nothing, never to another item.
TEST_F(Oids, MalformedIdentifiersResolveToNull) {
    std::string tooLong = "55.1.3.2.5";
    while (tooLong.size() <= 200) tooLong += ".1";
    std::string tooMany = "55.1.3";
    for (int i = 0; i < 60; ++i) tooMany += ".2";
    const std::string cases[] = {
        "", ".....", "55", "55.1", "123.2",       // too few components
        "55.1.-3", "55.-1.3", "55.1.3.-2.5",       // negative components
        "55.1.0.3", "55.1.3.0",                    // a zero ordinal
        "55.1.9", "55.1.3.2.5.1", "55.9.3",        // no such child or volume
        tooLong, tooMany,
    };
    for (const std::string& oid : cases) {
        SCOPED_TRACE(oid);
        EXPECT_EQ(t_.OVGetFileNodePtr(oid), nullptr);
        EXPECT_EQ(t_.OVgetFileTreePtr(oid), nullptr);
        EXPECT_EQ(t_.OVOIDGetRegKeyPtr(oid), nullptr);
    }
    // A volume the last listing did not return is not a tree identifier.
    t_.m_volumeIds[1] = 0;
    EXPECT_EQ(t_.OVGetFileNodePtr("55.2.7"), x_);
    EXPECT_EQ(t_.OVgetFileTreePtr("55.2.7"), nullptr);
}

}  // namespace
