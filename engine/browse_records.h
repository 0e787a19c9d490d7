// The records a browsing front end gets from the engine: the snapshot list,
// one level of the change or full view, the two states of a file or folder and
// the values of a key. Each is a singly linked list of fixed-layout records
// allocated by the engine and owned by the caller, who frees a whole list with
// the release function of its type (every record and every separately
// allocated text in it). The engine keeps no pointer into a list it handed out.
//
// Texts in fixed fields always end in a terminator inside the field. A name
// longer than its field is cut at a UTF-8 character boundary, so a cut name is
// still valid UTF-8 (it may then hold fewer bytes than the field allows). An
// identifier is never cut, since a cut one would name another object: an
// object whose identifier does not fit `oid` is left out of listings and
// searches (only trees more than about 25 levels deep have such objects).
#pragma once

#include <cstdint>

// Field sizes, terminator included.
constexpr int OV_OID_FIELD = 100;
constexpr int OV_OBJNAME_FIELD = 100;
constexpr int OV_DATE_FIELD = 24;        // "%B %d, %Y %H:%M", at most 23 characters
constexpr int OV_LIST_DATE_FIELD = 32;   // the same format, cut to 26 characters
constexpr int OV_LIST_DATE_MAX = 26;

// objectType of a listed object.
constexpr std::uint8_t OV_OBJ_VOLUME = 0;
constexpr std::uint8_t OV_OBJ_FOLDER = 1;
constexpr std::uint8_t OV_OBJ_FILE = 2;
constexpr std::uint8_t OV_OBJ_HKCR = 3;
constexpr std::uint8_t OV_OBJ_HKU = 4;
constexpr std::uint8_t OV_OBJ_HKLM = 5;
constexpr std::uint8_t OV_OBJ_HKCU = 6;
constexpr std::uint8_t OV_OBJ_HKCC = 7;
constexpr std::uint8_t OV_OBJ_KEY_WITH_SUBKEYS = 8;
constexpr std::uint8_t OV_OBJ_KEY = 9;

// changeCode of a listed object or a value.
constexpr std::uint8_t OV_CODE_UNCHANGED = 0;
constexpr std::uint8_t OV_CODE_ADDED = 1;
constexpr std::uint8_t OV_CODE_DELETED = 2;
constexpr std::uint8_t OV_CODE_CHANGED = 3;

// Which children a level lists.
enum OV_GETOBJ_CHOICE : int {
    OV_GETOBJ_ALL = 1,      // every child
    OV_GETOBJ_CHANGED = 2,  // children changed themselves or with a change below
};

struct OVobjectInfo_s {
    char oid[OV_OID_FIELD] = {};
    char name[OV_OBJNAME_FIELD] = {};
    int total = 0;             // objects below
    int nextLevelTotal = 0;    // direct children
    int changed = 0;           // changed objects below
    int nextLevelChanged = 0;  // direct children with a mark (changed, added or deleted, themselves or below)
    int added = 0;
    int deleted = 0;
    std::uint8_t objectType = 0;
    std::uint8_t changeCode = 0;
    std::uint8_t filtered = 0;
    int reserved = 0;
    OVobjectInfo_s* next = nullptr;
};

// One state of a file or folder; always a chain of two: the start of the
// compare pair, then the newest state.
struct OVobjectchangeInfo_s {
    char snapDate[OV_DATE_FIELD] = {};
    double size = 0;
    char* version = nullptr;  // new[]-allocated, never null in a handed-out record
    char modified[OV_DATE_FIELD] = {};
    char created[OV_DATE_FIELD] = {};
    char accessed[OV_DATE_FIELD] = {};
    int readOnly = 0;
    int hidden = 0;
    int compressed = 0;
    int system = 0;
    int directory = 0;
    int archive = 0;
    int temporary = 0;
    int normal = 0;
    OVobjectchangeInfo_s* next = nullptr;
};

// One value of a key, in the key's value order.
struct OVRegChangeInfo_s {
    char snapDate[OV_DATE_FIELD] = {};
    int changeCode = 0;
    int valueType = 0;
    char* valueName = nullptr;  // new[]-allocated
    char* oldData = nullptr;    // new[]-allocated text, or null
    char* newData = nullptr;    // new[]-allocated text, or null
    OVRegChangeInfo_s* next = nullptr;
};

// One snapshot; oldest first.
struct OVChangeList_s {
    int instance = 0;
    char snapDate[OV_LIST_DATE_FIELD] = {};
    OVChangeList_s* next = nullptr;
};

// Frees a whole list handed out by the engine; null is allowed.
void OVReleaseObjectInfo(OVobjectInfo_s* list);
void OVReleaseObjectChangeInfo(OVobjectchangeInfo_s* list);
void OVReleaseRegChangeInfo(OVRegChangeInfo_s* list);
void OVReleaseChangeList(OVChangeList_s* list);
