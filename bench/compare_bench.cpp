// Compare-phase benchmark: on a synthetic file forest of about one million
// items built in memory, the time of the report marks, their propagation and
// the report counts for one compare pair (the work a change view costs), and
// for reference the snapshot-phase reset and counts over the same forest.
//
//   compare_bench [items]
//
// Shape: 100 top folders of 100 folders of 99 files (1 000 100 items). Every
// item has its added state at instance 0; among the files, 1 % changed at 5,
// 0.5 % deleted at 5, 0.33 % added at 5 and 0.2 % frequently changed. The pair
// is (4, 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/bench_forest.h"
#include "engine/ovtree.h"

namespace {

using bench::Best;
using bench::Seconds;

// A state that carries only its instance and change type: the compare phase
// looks at nothing else.
OVFileInfo_s* Mark(int instance, int changeType, OVFileInfo_s* next = nullptr) {
    return bench::State(instance, changeType, 0, 0, next);
}

long Build(OVTree& t, long wanted) {
    return bench::BuildFileForest(t, wanted, [] { return Mark(0, OV_ADDED); }, [](OVNode_s* f, long fileNo) {
        if (fileNo % 500 == 7) {
            f->history = Mark(1, OV_CHANGED, Mark(2, OV_CHANGED, Mark(3, OV_CHANGED, Mark(4, OV_CHANGED, Mark(5, OV_CHANGED)))));
            f->freqChanged = 1;
        } else if (fileNo % 300 == 5) {
            f->history = Mark(5, OV_ADDED);
        } else if (fileNo % 200 == 3) {
            f->history = Mark(0, OV_ADDED, Mark(5, OV_DELETED));
            f->deleted = 1;
        } else if (fileNo % 100 == 1) {
            f->history = Mark(0, OV_ADDED, Mark(5, OV_CHANGED));
        } else {
            f->history = Mark(0, OV_ADDED);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;
    OVTree t(true);
    const long items = Build(t, wanted);
    t.m_root.currentInstance = 5;
    if (!t.OVSetCompareChangeNum(4, 5)) return 1;

    const int runs = 5;
    const double marks = Best(runs, [&] { t.OVSetRptFlags(); });
    const double propagate = Best(runs, [&] { t.OVPropagateRptFlags(); });
    const double counts = Best(runs, [&] { t.OVGetFileRptChangeCount(); });
    const double whole = Best(runs, [&] {
        t.OVSetRptFlags();
        t.OVPropagateRptFlags();
        t.OVGetFileRptChangeCount();
    });
    const OVVolume_s* c = t.m_root.volumes[0];
    const int changed = c->changed;
    const int added = c->added;
    const int deleted = c->deleted;
    const double reset = Best(runs, [&] { t.OVInitFlags(); });
    const double snapCounts = Best(runs, [&] { t.OVGetCount(); });

    std::printf("items                      %ld\n", items);
    std::printf("report marks               %.3f s\n", marks);
    std::printf("propagation                %.3f s\n", propagate);
    std::printf("report counts              %.3f s\n", counts);
    std::printf("compare phase (all three)  %.3f s  (%.0f ns per item)\n", whole, whole * 1e9 / items);
    std::printf("snapshot reset             %.3f s\n", reset);
    std::printf("snapshot counts            %.3f s\n", snapCounts);
    std::printf("report: changed %d, added %d, deleted %d\n", changed, added, deleted);
    return 0;
}
