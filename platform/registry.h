// The registry: the 8-bit (A) Win32 registry calls over hive files in Wine's
// registry text format ("WINE REGISTRY Version 2").
//
// Where the hives live: the registry directory is $ORVANE_REGISTRY when set,
// otherwise /var/lib/orvane/registry. It holds
//   system.reg    HKEY_LOCAL_MACHINE
//   userdef.reg   HKEY_USERS\.Default
//   user.reg      HKEY_CURRENT_USER, also shown under HKEY_USERS as the user's
//                 SID key (the SID named in the hive's ";; All keys relative to"
//                 line; S-1-5-21-0-0-0-1000 when the hive does not name one)
// HKEY_CURRENT_CONFIG is HKLM\System\CurrentControlSet\Hardware Profiles\Current
// and HKEY_CLASSES_ROOT is HKLM\Software\Classes. A Wine prefix is therefore a
// valid registry directory. A missing hive is an empty hive, created on the
// first write.
//
// Semantics, as on Windows:
//  - key and value names compare without regard to case and keep their case;
//  - sub-keys enumerate in case-insensitive name order (as Windows and Wine do),
//    values in creation order; the order is stable between calls while the key
//    is unchanged, so index enumeration works;
//  - every value type round-trips byte for byte. String types (REG_SZ,
//    REG_EXPAND_SZ, REG_MULTI_SZ) are exchanged as UTF-8 through these calls and
//    stored as UTF-16 text the way Wine stores them; other types are raw bytes;
//  - a key marked "#link" in the hive is a symbolic link: opening it opens the
//    target named by its SymbolicLinkValue (an NT path such as
//    \Registry\Machine\Software\Classes);
//  - deleting a key that still has sub-keys fails with ERROR_ACCESS_DENIED (NT).
//
// Several processes at once: every hive has a lock file beside it
// ("<hive>.lock") that also holds the hive's write generation, a counter that
// every writer bumps under the lock before it replaces the hive. A change
// takes the exclusive lock, reloads the hive when the generation or the
// file's identity (device, inode, size, mtime) differs from what was read,
// applies the change, bumps the generation, writes the whole hive to a
// temporary file in the same folder, fsyncs it and renames it over the hive.
// A reader never sees a torn file and no update is lost, even when the new
// file gets back the old one's inode, size and mtime. Programs that replace
// the hive without the counter (Wine with no wineserver, an editor) are seen
// through the file identity. A lock file that is missing or holds no valid
// generation counts as generation 0 and is rewritten by the next write.
//
// One hive per process: a process keeps each hive it has read in memory,
// once, and every handle on that hive shares it, however it was opened (as
// the kernel keeps one registry for all of a machine's handles). A change
// made through any handle is seen by every handle at once. Only the hives of
// the registry directory in force are kept; those of another directory are
// let go when no handle uses them any more.
//
// What a handle sees: every open from a predefined root and every write
// checks the hive's generation and file identity and reloads the hive when
// another process replaced it; an open below a handle (RegOpenKeyExA(h, ...))
// checks the file identity, and the generation only when that moved. Calls
// through an open handle (enumerating, querying) do not check: an open
// handle sees other processes' changes as of the last open or write of that
// hive in this process. Calls made directly on a predefined root count as
// opens from it. So a scan, which opens each key once and then reads it many
// times, costs one stat per key, and a program that opens the same key from
// the root again and again reads the hive file only when it changed.
//
// Batches: a RegBatch scope on a handle holds the exclusive lock of that
// handle's hive and defers the write until the scope ends, so that many changes
// (a registry restore) cost one write. Every write to that hive made by this
// process while the batch is open, through any handle (opened from the
// batch's handle, opened separately from a predefined root, or made from
// another thread), joins the batch: it is applied in memory at once and
// written when the batch ends.
//
// Robustness: a malformed hive line is reported (file and line number) through
// the diagnostic sink and skipped; the rest of the hive is kept. Lines the layer
// does not interpret (#link, #class, #time, options) are kept and written back.
// While a Wine server runs on the prefix it owns the hive files and would
// overwrite our writes: every write is refused with ERROR_ACCESS_DENIED and a
// log line saying so.
//
// A handle keeps the key node it resolved and finds it again from its path
// only after its hive was reloaded or had a key removed, so a handle whose key
// was deleted answers ERROR_KEY_DELETED. Handles are entries of the process's
// key handle table (as Win32 handles are entries of the process handle table),
// so a closed or forged handle answers ERROR_INVALID_HANDLE instead of
// crashing: a handle that pointed at a freed object could not be checked
// safely, which is why the table stays.
//
// Process-wide state: this layer emulates the operating system, and keeps
// what the kernel keeps for a process and a machine: the key handle table,
// the hive cache (one parsed hive per hive file, above), the handle kept per
// predefined root for calls made directly on the root (as Windows keeps its
// predefined handles), and a count of hive files this process replaced (how
// a second in-memory copy of a hive, kept by a handle from before a switch of
// registry directory, learns of the process's own changes without a stat).
// Besides the diagnostic sink there is no other. Calls on the handles of one
// hive, from any number of threads, are serialised per hive.
//
// Choices where Windows leaves room or Linux differs:
//  - a sub-key path may end in one "\"; a path that starts with "\" or has an
//    empty component ("A\\B") gives ERROR_BAD_PATHNAME; a component longer
//    than 255 characters gives ERROR_INVALID_PARAMETER;
//  - a name buffer that is too small gives ERROR_MORE_DATA and leaves the size
//    as it was; a data buffer that is too small gives ERROR_MORE_DATA with the
//    size needed;
//  - RegDeleteKeyA removes a link key itself, never its target; RegCreateKeyExA
//    with REG_OPTION_CREATE_LINK makes a new key a link ("#link");
//  - REG_OPTION_VOLATILE keys are kept like any other (the files are our only
//    store); links are followed for at most 16 hops (ERROR_CANTOPEN beyond);
//  - a batch holds the hive's lock file, so other processes' writes to that
//    hive wait until it ends, while this process's writes join it (above).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/winerror.h"
#include "platform/wintypes.h"

struct RegKeyHandle;  // opaque; defined by the implementation
using HKEY = RegKeyHandle*;

// Predefined root handles; the values are Win32's.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005u)))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights and options (accepted; access is decided by the file system).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_OPTION_CREATE_LINK = 2;
constexpr DWORD REG_OPTION_OPEN_LINK = 8;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name and value name, in characters, as on Windows.
constexpr DWORD REG_MAX_KEY_NAME = 255;
constexpr DWORD REG_MAX_VALUE_NAME = 16383;

// The Win32 calls. Arguments and results follow the Win32 documentation:
// optional out-parameters may be null; buffer sizes are in/out counts (name
// sizes in characters including the terminator on input, excluding it on
// output); a data buffer too small gives ERROR_MORE_DATA with the size needed
// in *lpcbData; a null data pointer with a non-null size asks for the size.
LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   HKEY* phkResult);
LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult);
LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass,
                     DWORD dwOptions, REGSAM samDesired, const void* lpSecurityAttributes,
                     HKEY* phkResult, DWORD* lpdwDisposition);
LONG RegCreateKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult);
LONG RegCloseKey(HKEY hKey);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                   char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                      DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                      DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      BYTE* lpData, DWORD* lpcbData);
LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, const char* lpValueName);
LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey);
LONG RegFlushKey(HKEY hKey);

namespace platform {

// The registry directory in force: $ORVANE_REGISTRY or /var/lib/orvane/registry.
std::string RegistryDirectory();

// Where the layer reports what a person should read (a malformed hive line, a
// write refused because a Wine server owns the prefix). The default writes one
// line to standard error prefixed "orvane-registry: ". Programs with a log of
// their own install a sink for the lifetime of a scope; the sink applies to
// the calling thread only.
using RegistryDiagnosticSink = std::function<void(const std::string& line)>;
class ScopedRegistryDiagnostics {
public:
    explicit ScopedRegistryDiagnostics(RegistryDiagnosticSink sink);
    ~ScopedRegistryDiagnostics();
    ScopedRegistryDiagnostics(const ScopedRegistryDiagnostics&) = delete;
    ScopedRegistryDiagnostics& operator=(const ScopedRegistryDiagnostics&) = delete;

private:
    RegistryDiagnosticSink previous_;
};

// Owns an open key and closes it on destruction.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : key_(key) {}
    ~RegKey() { reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : key_(other.release()) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    HKEY get() const { return key_; }
    HKEY* put() {
        reset();
        return &key_;
    }
    HKEY release() {
        HKEY k = key_;
        key_ = nullptr;
        return k;
    }
    void reset(HKEY key = nullptr) {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = key;
    }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// Groups every change this process makes to `key`'s hive (through any handle)
// into one write of that hive, under the hive's exclusive lock held for the
// scope. The write happens when the scope ends; commit() says whether it
// succeeded.
struct RegHiveState;  // the hive a batch holds; defined by the implementation

class RegBatch {
public:
    explicit RegBatch(HKEY key);
    ~RegBatch();
    RegBatch(const RegBatch&) = delete;
    RegBatch& operator=(const RegBatch&) = delete;

    // Ends the batch now and writes the hive; ERROR_SUCCESS or the write error.
    LONG commit();
    // The state of the batch: ERROR_SUCCESS while it holds the lock, else why not.
    LONG status() const { return status_; }

private:
    HKEY key_ = nullptr;
    LONG status_ = ERROR_INVALID_HANDLE;
    bool open_ = false;
    std::shared_ptr<RegHiveState> hive_;  // kept alive even if key_ is closed first
};

// Splits "HKEY_LOCAL_MACHINE\Software\X" (also "HKLM\...", "HKU", "HKCU",
// "HKCR", "HKCC") into its predefined root and the remaining path. Returns false
// when the root name is not known.
bool ParseRootedKeyPath(const std::string& full, HKEY* root, std::string* rest);

// The long name of a predefined root ("HKEY_LOCAL_MACHINE"), or "" for others.
const char* RootKeyName(HKEY root);

// String data as the hive stores it (UTF-16LE) from the UTF-8 that the A calls
// exchange, and back. Any byte string survives the round trip (bytes that are
// not UTF-8 travel as lone surrogates), so exporting and importing stored
// strings is exact.
std::string RegStringToUtf16Le(const std::string& utf8);
std::string RegStringFromUtf16Le(const std::string& utf16le);

}  // namespace platform
