// Pieces the engine benchmarks share: timing, and building a synthetic file
// forest by hand (states and linked nodes) without scanning a disk.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/ovtree.h"

namespace bench {

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Best(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
    return best;
}

// One state of a file, added or changed, with times derived from `when`.
inline OVFileInfo_s* State(int instance, int changeType, std::int64_t when, double size, OVFileInfo_s* next = nullptr) {
    auto* s = new OVFileInfo_s;
    s->instance = instance;
    s->changeType = changeType;
    s->recorded = CTime(when);
    s->created = CTime(when - 1000);
    s->modified = CTime(when - 10);
    s->size = size;
    s->archive = 1;
    s->next = next;
    return s;
}

// A new node linked at the tail of its parent's list.
template <class Parent>
inline OVNode_s* Link(Parent* parent, short kind, OVFilePtr_s**& tail, int ordinal, bool folder, const std::string& name) {
    auto* node = new OVNode_s;
    node->name = name;
    node->ordinal = ordinal;
    node->isDirectory = folder ? 1 : 0;
    node->parent = parent;
    node->parentKind = kind;
    auto* cell = new OVFilePtr_s{node, nullptr};
    *tail = cell;
    tail = &cell->next;
    return node;
}

}  // namespace bench
