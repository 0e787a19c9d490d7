// Capture benchmark: on one tree, in one run, the time of a `find` walk that
// stats every entry, of the first scan with its store write, of a later scan
// with nothing changed and with 1 % of the files changed, and of a store read;
// and the peak memory per item.
//
//   capture_bench <tree> <scratch>
//
// <tree> becomes drive C: of a machine made under <scratch> (registry folder,
// settings, working directory), as the tests do.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "platform/registry.h"

namespace {

// Runs the work once and returns the wall time it took in seconds, measured on the steady clock so
// that changes to the system clock cannot distort it.
double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// getrusage reports the high-water resident size of this process, which on Linux is in KiB. It
// never goes down, so a reading taken after the first tree is gone still includes that tree.
long PeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CountItems(const OVFilePtr_s* list) {
    long n = 0;
    // Each entry counts itself plus everything below it. For example, a folder holding two files
    // adds 1 + 2 = 3.
    for (; list != nullptr; list = list->next) n += 1 + CountItems(list->node->children);
    return n;
}

long CountTree(const OVTree& t) {
    long n = 0;
    // Only the volumes that were filled contribute; empty slots are skipped.
    for (const OVVolume_s* v : t.m_root.volumes) {
        if (v != nullptr) n += CountItems(v->children);
    }
    return n;
}

// The resets the snapshot procedure makes before a later scan.
void ResetMarks(OVFilePtr_s* list) {
    for (; list != nullptr; list = list->next) {
        OVNode_s* node = list->node;
        node->seen = 0;
        node->added = 0;
        node->filtered = 0;
        // Shifting moves every node's change history back one step, so the coming scan records its
        // own result in the low bit.
        node->changeBits <<= 1;
        ResetMarks(node->children);
    }
}

void LaterScan(OVTree& t) {
    // A new change record has to exist before the marks are reset and the volumes are rescanned,
    // so that whatever the rescan finds is recorded under the new instance.
    t.OVChangeRecordInsert();
    for (OVVolume_s* v : t.m_root.volumes) {
        if (v != nullptr) ResetMarks(v->children);
    }
    t.OVUpdateAllVolumes();
}

bool MakeMachine(const std::string& tree, const std::string& scratch) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch + "/registry/dosdevices");
    fs::create_directories(scratch + "/work");
    // This symlink is what makes <tree> appear as drive C:. Only this call takes the error code,
    // so a failure here is what returns false; the earlier filesystem calls throw on failure
    // instead.
    fs::create_directory_symlink(fs::absolute(tree), scratch + "/registry/dosdevices/c:", ec);
    if (ec) return false;
    ::setenv("ORVANE_REGISTRY", (scratch + "/registry").c_str(), 1);
    platform::RegKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenmark\\Orvane", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::string version = "Orvane bench";
    const std::string work = scratch + "/work";
    // The size includes the terminating NUL, as REG_SZ data carries it.
    RegSetValueExA(key.get(), "SNAPSHOT VERSION", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>(version.size() + 1));
    RegSetValueExA(key.get(), "Working Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(work.c_str()),
                   static_cast<DWORD>(work.size() + 1));
    return true;
}

// Appends a byte to every hundredth file; returns how many.
long ChangeOnePercent(const std::string& tree) {
    long seen = 0;
    long changed = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
        if (!e.is_regular_file()) continue;
        // seen counts regular files in iteration order, so files 0, 100, 200 and so on get a byte.
        // For example, 250 files give 3 changes.
        if (seen++ % 100 != 0) continue;
        std::ofstream(e.path(), std::ios::app) << 'x';
        ++changed;
    }
    return changed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <tree> <scratch>\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    const std::string scratch = argv[2];
    if (!MakeMachine(tree, scratch)) {
        std::fprintf(stderr, "cannot make the machine folder under %s\n", scratch.c_str());
        return 1;
    }

    // find stats every entry to print its size, times, mode and path. The output goes to
    // /dev/null, so only the walk itself is timed.
    const std::string findCommand = "find '" + tree + "' -printf '%s %T@ %A@ %m %p\\n' > /dev/null";
    // The first walk warms the cache for everything after it.
    if (std::system(findCommand.c_str()) != 0) return 1;
    // The best of three runs is kept as the baseline that every later time is divided by.
    double findTime = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t = Seconds([&] { (void)std::system(findCommand.c_str()); });
        if (t < findTime) findTime = t;
    }

    // Memory is read before any engine tree exists, giving the starting point that the "above the
    // start" figure subtracts.
    const long baseline = PeakKiB();
    long items = 0;
    double firstScan = 0;
    double storeWrite = 0;
    long peakAfterFirst = 0;
    int rootId = 0;
    {
        OVTree t;
        if (t.m_errorCode != 0) {
            std::fprintf(stderr, "engine object: %s\n", t.m_statusText);
            return 1;
        }
        // The root id is kept so that the second tree can open the store this first tree writes.
        rootId = t.m_root.rootId;
        t.OVChangeRecordInsert();
        firstScan = Seconds([&] { t.OVCreateDriveTree(); });
        storeWrite = Seconds([&] {
            if (t.OVWriteFileTree() != 1) std::fprintf(stderr, "store write failed: %s\n", t.m_statusText);
        });
        // Items are counted after both timings, so the count is not part of either measurement.
        items = CountTree(t);
        peakAfterFirst = PeakKiB();
    }

    double storeRead = 0;
    double laterSame = 0;
    double laterChanged = 0;
    long changed = 0;
    {
        OVTree t;
        // The second tree starts empty and loads the store, and the later scans then run against
        // that loaded tree.
        storeRead = Seconds([&] {
            if (t.OVOpenFile(std::to_string(rootId)) != 1 || t.OVReadTree() != 1) {
                std::fprintf(stderr, "store read failed: %s\n", t.m_statusText);
            }
        });
        laterSame = Seconds([&] { LaterScan(t); });
        // Files change only after the no-change scan, so the two later scans differ only in the 1
        // % of appended bytes.
        changed = ChangeOnePercent(tree);
        laterChanged = Seconds([&] { LaterScan(t); });
    }

    const double firstWithStore = firstScan + storeWrite;
    std::printf("items in tree          %ld\n", items);
    std::printf("%-34s %8s %8s\n", "", "seconds", "x find");
    std::printf("%-34s %8.3f %8.2f\n", "find -printf walk", findTime, 1.0);
    std::printf("%-34s %8.3f %8.2f\n", "first scan", firstScan, firstScan / findTime);
    std::printf("%-34s %8.3f %8.2f\n", "first scan + store write", firstWithStore, firstWithStore / findTime);
    std::printf("%-34s %8.3f %8.2f\n", "later scan, no change", laterSame, laterSame / findTime);
    std::printf("%-34s %8.3f %8.2f   (%ld files changed)\n", "later scan, 1 % changed", laterChanged,
                laterChanged / findTime, changed);
    std::printf("%-34s %8.3f %8.2f\n", "store read", storeRead, storeRead / findTime);
    std::printf("peak memory            %ld KiB (%ld KiB before the scan)\n", peakAfterFirst, baseline);
    if (items > 0) {
        // KiB times 1024 divided by items gives bytes per item. For example, 102400 KiB over
        // 1000000 items is about 104.9 bytes.
        std::printf("peak memory per item   %.1f bytes (%.1f above the start)\n",
                    1024.0 * static_cast<double>(peakAfterFirst) / static_cast<double>(items),
                    1024.0 * static_cast<double>(peakAfterFirst - baseline) / static_cast<double>(items));
    }
    return 0;
}
