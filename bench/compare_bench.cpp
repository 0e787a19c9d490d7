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

#include "engine/ovtree.h"

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
    return best;
}

OVFileInfo_s* State(int instance, int changeType, OVFileInfo_s* next = nullptr) {
    auto* s = new OVFileInfo_s;
    s->instance = instance;
    s->changeType = changeType;
    s->next = next;
    return s;
}

// Appends a node to a children list whose tail is *tail.
template <class Parent>
OVNode_s* Link(Parent* parent, short kind, OVFilePtr_s**& tail, int ordinal, bool folder) {
    auto* node = new OVNode_s;
    node->ordinal = ordinal;
    node->isDirectory = folder ? 1 : 0;
    node->parent = parent;
    node->parentKind = kind;
    auto* cell = new OVFilePtr_s{node, nullptr};
    *tail = cell;
    tail = &cell->next;
    return node;
}

long Build(OVTree& t, long wanted) {
    auto* volume = new OVVolume_s;
    volume->driveLetter = 'C';
    volume->ordinal = 1;
    volume->root = &t.m_root;
    t.m_root.volumes[0] = volume;
    const int files = 99;
    const int fan = 100;
    const long perTop = 1 + fan * (1L + files);
    const int tops = static_cast<int>(std::max(1L, (wanted + perTop - 1) / perTop));
    long items = 0;
    long fileNo = 0;
    OVFilePtr_s** topTail = &volume->children;
    for (int a = 1; a <= tops; ++a) {
        OVNode_s* top = Link(volume, OV_PARENT_ROOT, topTail, a, true);
        top->history = State(0, OV_ADDED);
        ++items;
        OVFilePtr_s** midTail = &top->children;
        for (int b = 1; b <= fan; ++b) {
            OVNode_s* mid = Link(top, OV_PARENT_NODE, midTail, b, true);
            mid->history = State(0, OV_ADDED);
            ++items;
            OVFilePtr_s** fileTail = &mid->children;
            for (int c = 1; c <= files; ++c, ++fileNo) {
                OVNode_s* f = Link(mid, OV_PARENT_NODE, fileTail, c, false);
                ++items;
                if (fileNo % 500 == 7) {
                    f->history = State(1, OV_CHANGED, State(2, OV_CHANGED, State(3, OV_CHANGED, State(4, OV_CHANGED, State(5, OV_CHANGED)))));
                    f->freqChanged = 1;
                } else if (fileNo % 300 == 5) {
                    f->history = State(5, OV_ADDED);
                } else if (fileNo % 200 == 3) {
                    f->history = State(0, OV_ADDED, State(5, OV_DELETED));
                    f->deleted = 1;
                } else if (fileNo % 100 == 1) {
                    f->history = State(0, OV_ADDED, State(5, OV_CHANGED));
                } else {
                    f->history = State(0, OV_ADDED);
                }
            }
        }
    }
    return items;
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
