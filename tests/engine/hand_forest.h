// Builders for small forests made by hand: volumes, nodes with histories,
// registry roots, keys and values, linked the way capture and the stores link
// them (children at the tail, parent and parentKind set). Registry roots are
// not released by the engine object yet, so HandForest frees the ones it made.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ovtree.h"

namespace hand_forest {

// One state: (instance, changeType).
using State = std::pair<int, int>;

inline OVFileInfo_s* History(std::initializer_list<State> states) {
    OVFileInfo_s* head = nullptr;
    OVFileInfo_s** tail = &head;
    for (const State& s : states) {
        auto* info = new OVFileInfo_s;
        info->instance = s.first;
        info->changeType = s.second;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

inline std::vector<int> Instances(const OVFileInfo_s* history) {
    std::vector<int> out;
    for (; history != nullptr; history = history->next) out.push_back(history->instance);
    return out;
}

inline std::vector<int> Instances(const OVRegValueInfo_s* history) {
    std::vector<int> out;
    for (; history != nullptr; history = history->next) out.push_back(history->instance);
    return out;
}

inline int Length(const OVFilePtr_s* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

class HandForest {
public:
    explicit HandForest(OVTree& tree) : tree_(tree) {}
    ~HandForest() {
        for (OVRegRoot_s*& root : tree_.m_root.regRoots) {
            if (root == nullptr) continue;
            for (OVRegPtr_s* cell = root->children; cell != nullptr;) {
                OVRegPtr_s* next = cell->next;
                tree_.OVDeleteRegKey(cell->key);
                delete cell;
                cell = next;
            }
            delete root;
            root = nullptr;
        }
    }
    HandForest(const HandForest&) = delete;
    HandForest& operator=(const HandForest&) = delete;

    OVVolume_s* Volume(char letter, int ordinal) {
        auto* v = new OVVolume_s;
        v->driveLetter = letter;
        v->ordinal = ordinal;
        v->root = &tree_.m_root;
        tree_.m_root.volumes[letter - 'C'] = v;
        return v;
    }

    // A node under a volume or under a folder, with its history.
    template <class Parent>
    OVNode_s* Node(Parent* parent, const char* name, int ordinal, std::initializer_list<State> states,
                   bool folder = false) {
        auto* node = new OVNode_s;
        node->name = name;
        node->ordinal = ordinal;
        node->isDirectory = folder ? 1 : 0;
        node->history = History(states);
        node->parent = parent;
        node->parentKind = std::is_same_v<Parent, OVVolume_s> ? OV_PARENT_ROOT : OV_PARENT_NODE;
        OVFilePtr_s** at = &parent->children;
        while (*at != nullptr) at = &(*at)->next;
        *at = new OVFilePtr_s{node, nullptr};
        return node;
    }

    OVRegRoot_s* Root(int rootType, int ordinal) {
        auto* r = new OVRegRoot_s;
        r->rootType = rootType;
        r->ordinal = ordinal;
        r->root = &tree_.m_root;
        tree_.m_root.regRoots[rootType - 1] = r;
        return r;
    }

    template <class Parent>
    OVRegKey_s* Key(Parent* parent, const char* name, int ordinal, int createdAt = 0) {
        auto* key = new OVRegKey_s;
        key->name = new char[std::strlen(name) + 1];
        std::strcpy(key->name, name);
        key->ordinal = ordinal;
        key->createdAt = createdAt;
        key->parent = parent;
        key->parentKind = std::is_same_v<Parent, OVRegRoot_s> ? OV_PARENT_ROOT : OV_PARENT_NODE;
        OVRegPtr_s** at = &parent->children;
        while (*at != nullptr) at = &(*at)->next;
        *at = new OVRegPtr_s{key, nullptr};
        return key;
    }

    // A value of a key with its states (name and data as the registry side
    // keeps them: separate new[] blocks).
    OVValuePtr_s* Value(OVRegKey_s* key, const char* name, std::initializer_list<State> states) {
        OVRegValueInfo_s* head = nullptr;
        OVRegValueInfo_s** tail = &head;
        for (const State& s : states) {
            auto* info = new OVRegValueInfo_s;
            info->instance = s.first;
            info->changeType = s.second;
            info->nameLength = static_cast<int>(std::strlen(name));
            info->name = new char[std::strlen(name) + 1];
            std::strcpy(info->name, name);
            info->valueType = 4;
            info->dataLength = 4;
            info->data = new std::uint8_t[4]();
            *tail = info;
            tail = &info->next;
        }
        auto* cell = new OVValuePtr_s{head, nullptr};
        OVValuePtr_s** at = &key->values;
        while (*at != nullptr) at = &(*at)->next;
        *at = cell;
        return cell;
    }

private:
    OVTree& tree_;
};

}  // namespace hand_forest
