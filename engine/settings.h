// The engine's settings: values under HKLM\SOFTWARE\Quenmark\Orvane.
//
// Values that the engine finds by enumeration are only seen among the first 23
// values of the key, and only when their name fits in 80 characters and their
// data in 80 bytes; anything else is passed over as if absent. Direct queries
// (the lock, the install flag, "Progress Time") have no such limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace settings {

// The settings key below HKEY_LOCAL_MACHINE.
inline constexpr const char* kKeyPath = "SOFTWARE\\Quenmark\\Orvane";

constexpr DWORD kEnumeratedValues = 23;
constexpr DWORD kNameBuffer = 80;
constexpr DWORD kDataBuffer = 80;

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    // The data as text up to its first NUL (string values).
    std::string text() const;
};

// The values the engine can see by enumeration, in key order. Empty when the
// key cannot be opened (*opened is then false).
std::vector<Value> EnumerateVisible(bool* opened = nullptr);

// The first visible value whose name equals `name` exactly, or whose name
// upper-cased equals `name` when upperCase is set.
const Value* FindValue(const std::vector<Value>& values, const std::string& name, bool upperCase);

// Direct queries and writes of one value of the settings key.
std::optional<DWORD> QueryDword(const char* name);
std::optional<std::string> QueryString(const char* name);
LONG SetDword(const char* name, DWORD value);
LONG SetString(const char* name, const std::string& value);

// The same on a settings key the caller holds open (inside a RegBatch on it,
// so that a read, a decision and a write are one step for other processes).
std::optional<DWORD> QueryDword(HKEY key, const char* name);
std::optional<std::string> QueryString(HKEY key, const char* name);
LONG SetDword(HKEY key, const char* name, DWORD value);
LONG SetString(HKEY key, const char* name, const std::string& value);

}  // namespace settings
