// Change-report benchmark: the machine report of a synthetic history of about
// one million files and folders built in memory, with its report marks set
// for the pair (4, 5), written into the working directory of a machine in a
// temporary folder; and the subtree report of one top folder for reference.
//
//   report_bench [items]
//
// Shape: top folders of 100 folders of 99 files; every item added at 0; among
// the files, 1 % changed at 5 (with the old-beside-new block), 0.5 % deleted at
// 5 and 0.33 % added at 5, so about 18 000 lines and 10 000 blocks.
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
#include "platform/files.h"

namespace {

using bench::Best;
using bench::Link;
using bench::Seconds;
using bench::State;

long Build(OVTree& t, long wanted) {
    constexpr std::int64_t kOld = 978307200;
    constexpr std::int64_t kNew = kOld + 86400 * 5;
    const long items = bench::BuildFileForest(
        t, wanted, [] { return State(0, OV_ADDED, kOld, 0); },
        [](OVNode_s* f, long fileNo) {
            if (fileNo % 300 == 5) {
                f->history = State(5, OV_ADDED, kNew, 2048);
            } else if (fileNo % 200 == 3) {
                f->history = State(0, OV_ADDED, kOld, 1024, State(5, OV_DELETED, kNew, 0));
                f->deleted = 1;
            } else if (fileNo % 100 == 1) {
                f->history = State(0, OV_ADDED, kOld, 1024, State(5, OV_CHANGED, kNew, 4096));
            } else {
                f->history = State(0, OV_ADDED, kOld, 1024);
            }
        });
    t.m_root.changeRecords = new ovChangeRecord_s{4, CTime(kOld), new ovChangeRecord_s{5, CTime(kNew), nullptr}};
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;

    // A machine in a temporary folder: drive C is a folder, the registry
    // directory holds the link to it.
    char pattern[] = "/tmp/orvane-report-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) return 1;
    const std::string root = made;
    std::filesystem::create_directories(root + "/registry/dosdevices");
    std::filesystem::create_directories(root + "/drive_c/work");
    std::filesystem::create_directory_symlink(root + "/drive_c", root + "/registry/dosdevices/c:");
    ::setenv("ORVANE_REGISTRY", (root + "/registry").c_str(), 1);

    long items = 0;
    int status = 0;
    {
        OVTree t(1);
        t.context().workDir = "C:\\work";
        items = Build(t, wanted);
        t.m_root.computerName = "BENCH";
        t.m_root.currentInstance = 5;
        if (!t.OVSetCompareChangeNum(4, 5)) return 1;
        t.OVSetRptFlags();
        t.OVPropagateRptFlags();
        t.OVGetFileRptChangeCount();
        t.m_volumeIds[0] = 1;
        t.m_fileTreeLoaded = true;

        const int runs = 5;
        int ok = 1;
        const double machine = Best(runs, [&] { ok &= t.OVGenerateChangeReport(); });
        const std::string path = platform::HostPath(t.m_reportPath);
        const auto bytes = std::filesystem::file_size(path);
        const std::string topOid = std::to_string(t.m_root.rootId) + ".1.1";
        const double subtree = Best(runs, [&] { delete[] t.OVGenerateChangeReport(CString(topOid)); });
        if (!ok) status = 1;

        std::printf("items                 %ld\n", items);
        std::printf("changed/added/deleted %d / %d / %d\n", t.m_root.volumes[0]->changed,
                    t.m_root.volumes[0]->added, t.m_root.volumes[0]->deleted);
        std::printf("machine report        %.3f s  (%.0f ns per item, %ju bytes)\n", machine, machine * 1e9 / items,
                    static_cast<std::uintmax_t>(bytes));
        std::printf("subtree report (1 %%)  %.4f s\n", subtree);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}
