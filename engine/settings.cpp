// Reading and writing the engine's settings.
#include "engine/settings.h"

#include <cctype>
#include <cstring>

namespace settings {

// Scans for the first zero byte and keeps only the bytes before it; with no zero byte the whole
// data is the text. Empty data gives an empty string without calling memchr. For example, the
// bytes 'a' 'b' 0 'c' give "ab".
std::string Value::text() const {
    const void* nul = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    const std::size_t n = nul != nullptr
                              ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data.data())
                              : data.size();
    return std::string(reinterpret_cast<const char*>(data.data()), n);
}

// The key is opened read-only into a RegKey, which closes it when the function returns. `opened`
// is set before the early return, so a caller can tell an empty key from one that could not be
// opened.
std::vector<Value> EnumerateVisible(bool* opened) {
    std::vector<Value> values;
    platform::RegKey key;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put());
    if (opened != nullptr) *opened = rc == ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return values;
    // The index is a position in the key. A value that fails at index 5 still uses up index 5, and
    // the values after it keep their own indexes.
    for (DWORD index = 0; index < kEnumeratedValues; ++index) {
        char name[kNameBuffer];
        // Both lengths are reset for every index because RegEnumValueA overwrites them. On success
        // nameLength counts the characters without the terminating NUL, and dataLength counts the
        // bytes stored.
        DWORD nameLength = kNameBuffer;
        std::uint8_t data[kDataBuffer];
        DWORD dataLength = kDataBuffer;
        DWORD type = REG_NONE;
        const LONG e = RegEnumValueA(key.get(), index, name, &nameLength, nullptr, &type, data, &dataLength);
        // The index went past the last value, so the loop stops before reaching kEnumeratedValues.
        if (e == ERROR_NO_MORE_ITEMS) break;
        // A value whose name or data does not fit the buffers is not seen, but
        // still takes its place among the 23.
        if (e != ERROR_SUCCESS) continue;
        Value v;
        v.name.assign(name, nameLength);
        v.type = type;
        v.data.assign(data, data + dataLength);
        values.push_back(std::move(v));
    }
    return values;
}

// Returns a pointer into `values`, valid only while that vector is unchanged; among duplicates the
// first in key order wins. Only the stored name is upper-cased, so `name` must already be upper
// case. For example, "Progress Time" matches "PROGRESS TIME" but not "Progress Time".
const Value* FindValue(const std::vector<Value>& values, const std::string& name, bool upperCase) {
    for (const Value& v : values) {
        if (!upperCase) {
            if (v.name == name) return &v;
            continue;
        }
        std::string upper = v.name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == name) return &v;
    }
    return nullptr;
}

// Reads into an 8-byte buffer whatever the stored type. Data longer than 8 bytes makes the query
// fail, and so does data shorter than 4 bytes. Otherwise the first four bytes are decoded least
// significant first, so 0x10 0x27 0 0 gives 10000.
std::optional<DWORD> QueryDword(HKEY key, const char* name) {
    std::uint8_t data[8] = {};
    DWORD length = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &length) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (length < 4) return std::nullopt;
    // data[3] is widened to DWORD before the 24-bit shift, so a byte of 0x80 or more cannot
    // overflow the int that the shift would otherwise use.
    return static_cast<DWORD>(data[0] | (data[1] << 8) | (data[2] << 16) |
                              (static_cast<DWORD>(data[3]) << 24));
}

std::optional<std::string> QueryString(HKEY key, const char* name) {
    DWORD length = 0;
    DWORD type = REG_NONE;
    // The first call passes no buffer and only learns the size.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &length) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // One spare zero byte is added so that text() finds a NUL even when the stored string lacks
    // one. If the value grew between the two calls, the second call fails and nullopt is returned.
    std::vector<std::uint8_t> data(length + 1, 0);
    DWORD got = length;
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    Value v;
    v.data.assign(data.begin(), data.begin() + got);
    return v.text();
}

// The bytes go least significant first, the layout that QueryDword decodes. For example, 10000 is
// written as 0x10 0x27 0x00 0x00.
LONG SetDword(HKEY key, const char* name, DWORD value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    return RegSetValueExA(key, name, 0, REG_DWORD, bytes, 4);
}

LONG SetString(HKEY key, const char* name, const std::string& value) {
    // The size includes the terminating NUL. A string with an embedded NUL is stored whole but
    // reads back only up to that NUL.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

namespace {

LONG OpenForRead(platform::RegKey* key) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key->put());
}

// Creates the key when it is missing, as a non-volatile key, so it survives a restart.
LONG CreateForWrite(platform::RegKey* key) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key->put(), nullptr);
}

}  // namespace

// Each of these opens the key for one call and closes it on return. Two of them in a row are
// therefore not one step for other processes.
std::optional<DWORD> QueryDword(const char* name) {
    platform::RegKey key;
    if (OpenForRead(&key) != ERROR_SUCCESS) return std::nullopt;
    return QueryDword(key.get(), name);
}

std::optional<std::string> QueryString(const char* name) {
    platform::RegKey key;
    if (OpenForRead(&key) != ERROR_SUCCESS) return std::nullopt;
    return QueryString(key.get(), name);
}

LONG SetDword(const char* name, DWORD value) {
    platform::RegKey key;
    const LONG rc = CreateForWrite(&key);
    // The open's error code is returned when the key could not be created; otherwise the write's
    // code is returned.
    return rc != ERROR_SUCCESS ? rc : SetDword(key.get(), name, value);
}

LONG SetString(const char* name, const std::string& value) {
    platform::RegKey key;
    const LONG rc = CreateForWrite(&key);
    return rc != ERROR_SUCCESS ? rc : SetString(key.get(), name, value);
}

}  // namespace settings
