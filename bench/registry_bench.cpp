// Registry benchmark: the first scan of HKEY_LOCAL_MACHINE, its store write, a
// later scan with nothing changed and a store read, on two registries:
//   - the Wine prefix fixture (tests/fixtures/wine-prefix/system.reg);
//   - a synthetic hive of 200 000 keys holding 1 000 000 values.
//
//   registry_bench <fixture system.reg> <scratch>
//
// Each registry becomes the registry folder of a machine made under <scratch>
// (settings key and working directory), as the tests do.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/ovtree.h"
#include "platform/registry.h"

namespace {

// Runs the work once and returns its steady-clock duration in seconds.
double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Walks the key tree depth first, returning the number of keys and adding each key's values to
// *values.
long CountKeys(const OVRegPtr_s* list, long* values) {
    long n = 0;
    for (; list != nullptr; list = list->next) {
        ++n;
        for (const OVValuePtr_s* v = list->key->values; v != nullptr; v = v->next) ++*values;
        n += CountKeys(list->key->children, values);
    }
    return n;
}

// Creates or opens the settings key and stores one string, with the NUL included in the size. This
// has to follow the setenv in MakeMachine so that the key lands in this machine's registry.
bool SetString(const char* name, const std::string& value) {
    platform::RegKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenmark\\Orvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// A machine folder whose registry holds `systemReg`; returns false on failure.
bool MakeMachine(const std::string& folder, const std::function<void(std::ofstream&)>& writeHive) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/registry/dosdevices");
    std::filesystem::create_directories(folder + "/work");
    {
        // The stream is scoped so that the hive is flushed and closed before the registry root is
        // pointed at it.
        std::ofstream out(folder + "/registry/system.reg", std::ios::binary);
        writeHive(out);
    }
    ::setenv("ORVANE_REGISTRY", (folder + "/registry").c_str(), 1);
    return SetString("SNAPSHOT VERSION", "Orvane 1.0") && SetString("Working Directory", folder + "/work");
}

void Run(const char* label) {
    OVTree tree(1);
    double scan = 0, write = 0, later = 0, read = 0;
    // Only the scan is timed; counting runs outside the timings.
    scan = Seconds([&] { tree.OVCreateRegistry(OV_HKEY_LOCAL_MACHINE); });
    long values = 0;
    const long keys = CountKeys(tree.m_root.regRoots[1]->children, &values);
    write = Seconds([&] { tree.OVWriteRegTree(OV_HKEY_LOCAL_MACHINE, false); });
    // Setting the instance to 1 makes the later scan run as the next instance after the first
    // scan.
    tree.m_root.currentInstance = 1;
    later = Seconds([&] { tree.OVUpdateSnapShot(HKEY_LOCAL_MACHINE, nullptr, CString(), OV_HKEY_LOCAL_MACHINE); });
    // The tree is released before the read, so the read timing covers loading the store into an
    // empty tree.
    tree.OVReleaseRegTree(OV_HKEY_LOCAL_MACHINE);
    int ok = 0;
    // ok holds the read's return value; a zero adds "(read failed)" to the line.
    read = Seconds([&] { ok = tree.OVReadRegTree(OV_HKEY_LOCAL_MACHINE, false); });
    std::printf("%-10s keys %8ld values %8ld | first scan %8.3f s | store write %7.3f s | later scan %8.3f s | "
                "store read %7.3f s%s\n",
                label, keys, values, scan, write, later, read, ok ? "" : " (read failed)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_bench <fixture system.reg> <scratch>\n");
        return 2;
    }
    const std::string fixture = argv[1];
    const std::string scratch = argv[2];
    // The wine machine's hive is a byte-for-byte copy of the fixture.
    if (!MakeMachine(scratch + "/wine", [&](std::ofstream& out) {
            std::ifstream in(fixture, std::ios::binary);
            out << in.rdbuf();
        })) {
        std::fprintf(stderr, "cannot set up the wine machine\n");
        return 1;
    }
    Run("wine");
    if (!MakeMachine(scratch + "/synthetic", [](std::ofstream& out) {
            out << "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
            char line[128];
            // 200 groups times 1000 keys gives 200000 keys. Five values each gives 1000000 values.
            // Value data is g*1000+k+v, for example 2007 for g=2, k=3, v=4.
            for (int g = 0; g < 200; ++g) {
                for (int k = 0; k < 1000; ++k) {
                    std::snprintf(line, sizeof line, "[Software\\\\Bench\\\\G%03d\\\\K%04d] 1797415398\n", g, k);
                    out << line;
                    for (int v = 0; v < 5; ++v) {
                        std::snprintf(line, sizeof line, "\"value%d\"=dword:%08x\n", v, g * 1000 + k + v);
                        out << line;
                    }
                    out << '\n';
                }
            }
        })) {
        std::fprintf(stderr, "cannot set up the synthetic machine\n");
        return 1;
    }
    Run("synthetic");
    // Only the two machine folders are removed; <scratch> itself stays.
    std::filesystem::remove_all(scratch + "/wine");
    std::filesystem::remove_all(scratch + "/synthetic");
    return 0;
}
