// Browsing benchmark: on a synthetic history of about one million files and
// folders (three snapshots, 3 to 5) built in memory and written through the
// store writers into a machine in a temporary folder, the time of
//   - the change view of the newest pair (4, 5): read back from the change-tree
//     file, root level and the levels down to a changed file;
//   - the change view of the older pair (3, 5): built from the stores;
//   - the full view: root level, a top folder (100 folders) and a folder of 99
//     files;
//   - change navigation: every change of the newest pair, one search each.
//
//   browse_bench [items]
//
// Shape: top folders of 100 folders of 99 files; every item added at 3; among
// the files, 1 % changed at 5, 0.5 % deleted at 5, 0.33 % added at 5 and 1 %
// changed at 4.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench_forest.h"
#include "engine/ovtree.h"

namespace {

using bench::Best;
using bench::Link;
using bench::Seconds;
using bench::State;

constexpr std::int64_t kT3 = 978307200;
constexpr std::int64_t kT4 = kT3 + 86400;
constexpr std::int64_t kT5 = kT4 + 86400;

long Build(OVTree& t, long wanted) {
    const long items = bench::BuildFileForest(
        t, wanted, [] { return State(3, OV_ADDED, kT3, 0); },
        [](OVNode_s* f, long fileNo) {
            if (fileNo % 300 == 5) {
                f->history = State(5, OV_ADDED, kT5, 2048);
            } else if (fileNo % 200 == 3) {
                f->history = State(3, OV_ADDED, kT3, 1024, State(5, OV_DELETED, kT5, 0));
            } else if (fileNo % 100 == 1) {
                f->history = State(3, OV_ADDED, kT3, 1024, State(5, OV_CHANGED, kT5, 4096));
            } else if (fileNo % 100 == 2) {
                f->history = State(3, OV_ADDED, kT3, 1024, State(4, OV_CHANGED, kT4, 3072));
            } else {
                f->history = State(3, OV_ADDED, kT3, 1024);
            }
        });
    t.m_root.changeRecords =
        new ovChangeRecord_s{3, CTime(kT3), new ovChangeRecord_s{4, CTime(kT4), new ovChangeRecord_s{5, CTime(kT5), nullptr}}};
    t.m_root.currentInstance = 5;
    return items;
}

int Count(const OVobjectInfo_s* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;

    char pattern[] = "/tmp/orvane-browse-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) return 1;
    const std::string root = made;
    std::filesystem::create_directories(root + "/registry/dosdevices");
    std::filesystem::create_directories(root + "/drive_c/work");
    std::filesystem::create_directory_symlink(root + "/drive_c", root + "/registry/dosdevices/c:");
    ::setenv("ORVANE_REGISTRY", (root + "/registry").c_str(), 1);

    int status = 0;
    {
        OVTree t(1);
        // No settings in this machine: the store is written and read with the
        // version given here.
        t.m_errorCode = 0;
        t.context().version = "Orvane bench";
        t.context().workDir = "C:\\work";
        const long items = Build(t, wanted);
        if (!t.OVSetCompareChangeNum(4, 5)) return 1;
        t.OVSetRptFlags();
        t.OVPropagateRptFlags();
        t.OVGetFileRptChangeCount();
        t.OVGetCount();
        if (t.OVWriteFileTree() == 0) {
            std::fprintf(stderr, "the file-tree store could not be written\n");
            return 1;
        }
        // The change-tree file of the newest pair, as a snapshot leaves it.
        t.OVCreateChangeTree();
        if (t.OVWriteChangeTree() == 0) {
            std::fprintf(stderr, "the change-tree file could not be written\n");
            return 1;
        }
        t.OVReleaseFileTree();

        const int runs = 3;
        int listed = 0;
        const double newestRoot = Best(runs, [&] {
            OVobjectInfo_s* level = t.OVGetNextLevel();
            listed = Count(level);
            OVReleaseObjectInfo(level);
        });
        // Down to a changed file: volume, top folder, folder.
        std::string oid = std::to_string(t.m_root.rootId) + ".1";
        int deeper = 0;
        const double newestDeeper = Best(runs, [&] {
            OVobjectInfo_s* top = t.OVGetNextLevel(oid);
            std::string first = top != nullptr ? top->oid : "";
            OVobjectInfo_s* mid = t.OVGetNextLevel(first);
            std::string folder = mid != nullptr ? mid->oid : "";
            OVobjectInfo_s* filesListed = t.OVGetNextLevel(folder);
            deeper = Count(top) + Count(mid) + Count(filesListed);
            OVReleaseObjectInfo(top);
            OVReleaseObjectInfo(mid);
            OVReleaseObjectInfo(filesListed);
        });
        int changes = 0;
        const double navigation = Best(1, [&] {
            std::string at;
            changes = 0;
            for (;;) {
                OVobjectInfo_s* r = t.OVFindNextChange(at, OV_CHANGED);
                if (r == nullptr) break;
                at = r->oid;
                ++changes;
                OVReleaseObjectInfo(r);
            }
        });
        const int newestChanged = t.m_root.volumes[0] != nullptr ? t.m_root.volumes[0]->changed : -1;

        if (!t.OVSetCompareChangeNum(3, 5)) return 1;
        const double olderRoot = Best(runs, [&] { OVReleaseObjectInfo(t.OVGetNextLevel()); });
        const int olderChanged = t.m_root.volumes[0] != nullptr ? t.m_root.volumes[0]->changed : -1;

        if (!t.OVSetCompareChangeNum(4, 5)) return 1;
        const double fullRoot = Best(runs, [&] { OVReleaseObjectInfo(t.OVFVGetNextLevel()); });
        int fullListed = 0;
        const double fullLevels = Best(runs, [&] {
            OVobjectInfo_s* top = t.OVFVGetNextLevel(oid + ".1");
            OVobjectInfo_s* filesListed = t.OVFVGetNextLevel(oid + ".1.1");
            fullListed = Count(top) + Count(filesListed);
            OVReleaseObjectInfo(top);
            OVReleaseObjectInfo(filesListed);
        });

        if (listed == 0 || deeper == 0 || changes == 0 || fullListed == 0) status = 1;
        std::printf("items                                  %ld\n", items);
        std::printf("change view, newest pair, root level   %.3f s  (from the change-tree file; %d changed)\n",
                    newestRoot, newestChanged);
        std::printf("change view, newest pair, 3 levels     %.4f s  (%d records)\n", newestDeeper, deeper);
        std::printf("change view, older pair, root level    %.3f s  (built from the store; %d changed)\n", olderRoot,
                    olderChanged);
        std::printf("full view, root level                  %.3f s  (reads the whole store)\n", fullRoot);
        std::printf("full view, 2 levels below              %.4f s  (%d records)\n", fullLevels, fullListed);
        std::printf("navigation, every change of the pair   %.3f s  (%d changes, %.1f us each)\n", navigation, changes,
                    changes > 0 ? navigation * 1e6 / changes : 0.0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}
