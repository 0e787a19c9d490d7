// Hive file speed: parse and write of the Wine fixture system.reg, and a
// synthetic hive of 200 000 keys loaded and enumerated through the A calls.
//   hive_parse_bench [system.reg]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/hive_file.h"
#include "platform/registry.h"

namespace {

// Converts a steady-clock span to milliseconds as a double.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads the whole file as raw bytes into one string, so that parsing is timed on memory without
// file reads.
std::string ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    namespace hive = platform::hive;
    const std::string path = argc > 1 ? argv[1] : ORVANE_FIXTURE_HIVE;
    const std::string text = ReadFile(path);
    std::vector<double> parse, write;
    // Eleven rounds each parse into a fresh Hive and serialize it back, timing the two steps
    // separately.
    for (int i = 0; i < 11; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        hive::Hive h;
        hive::ParseHive(text, path, &h, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        const std::string out = hive::SerializeHive(h);
        auto t2 = std::chrono::steady_clock::now();
        parse.push_back(Ms(t1 - t0));
        write.push_back(Ms(t2 - t1));
    }
    // After sorting, index 5 of the eleven samples is the median.
    std::printf("%s (%zu bytes): first parse %.1f ms, median parse %.1f ms, median write %.1f ms\n", path.c_str(),
                text.size(), parse[0], (std::sort(parse.begin(), parse.end()), parse[5]),
                (std::sort(write.begin(), write.end()), write[5]));

    // 200 000 keys under 200 parents, one value each.
    const std::string dir = (std::filesystem::temp_directory_path() / "orvane-hive-bench").string();
    // The folder is cleared before the synthetic hive is written, so no hive left from an earlier
    // run is loaded.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        std::string big = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
        char line[160];
        // 200 parents times 1000 keys gives 200000 keys, each holding one dword value named V.
        for (int p = 0; p < 200; ++p) {
            for (int k = 0; k < 1000; ++k) {
                std::snprintf(line, sizeof line, "\n[Software\\\\Bench\\\\P%03d\\\\K%04d] 1700000000\n#time=1da1b0f2c1e2a00\n\"V\"=dword:%08x\n", p, k, k);
                big += line;
            }
        }
        std::ofstream(dir + "/system.reg", std::ios::binary) << big;
    }
    ::setenv("ORVANE_REGISTRY", dir.c_str(), 1);
    auto t0 = std::chrono::steady_clock::now();
    HKEY bench = nullptr;
    // The first open of HKEY_LOCAL_MACHINE loads the hive, which is why this span is reported as
    // the load.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Bench", 0, KEY_READ, &bench) != ERROR_SUCCESS) return 1;
    auto t1 = std::chrono::steady_clock::now();
    std::size_t keys = 0;
    char name[64];
    for (DWORD p = 0;; ++p) {
        // The length is an in/out argument, so it is reset to the buffer size before every call.
        DWORD cch = sizeof name;
        if (RegEnumKeyExA(bench, p, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY parent = nullptr;
        RegOpenKeyExA(bench, name, 0, KEY_READ, &parent);
        for (DWORD k = 0;; ++k) {
            cch = sizeof name;
            // Enumeration stops at the first failing status, normally the end of the subkeys; each
            // parent should yield 1000.
            if (RegEnumKeyExA(parent, k, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            ++keys;
        }
        RegCloseKey(parent);
    }
    auto t2 = std::chrono::steady_clock::now();
    RegCloseKey(bench);
    std::printf("200 000-key hive: open (load) %.1f ms, enumerate %zu keys %.1f ms\n", Ms(t1 - t0), keys, Ms(t2 - t1));
    std::filesystem::remove_all(dir);
    return 0;
}
