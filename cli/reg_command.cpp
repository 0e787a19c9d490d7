// ovctl reg: query, add, delete, export and import registry keys and values,
// with the syntax and output of Windows' reg.exe and regedit's .reg files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/registry.h"

namespace ovctl {

// Printed for help and appended after every usage error.
const char* const kRegUsage =
    "usage: ovctl reg query KEY [/v NAME | /ve] [/s]\n"
    "       ovctl reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]\n"
    "       ovctl reg delete KEY [/v NAME | /ve | /va] /f\n"
    "       ovctl reg export KEY FILE [/y]\n"
    "       ovctl reg import FILE\n"
    "\n"
    "KEY is ROOT\\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU, HKCC or their long\n"
    "names (HKEY_LOCAL_MACHINE, ...).\n"
    "  /v NAME   the value NAME; /ve the default (unnamed) value; /va all values\n"
    "  /s        query: the key and all its sub-keys; add: the REG_MULTI_SZ\n"
    "            separator in DATA (default \\0)\n"
    "  /t TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY,\n"
    "            REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_QWORD, REG_NONE\n"
    "  /d DATA   REG_DWORD/REG_QWORD: decimal or 0x hex; REG_BINARY: hex digits\n"
    "  /f        add: overwrite an existing value; delete: no confirmation\n"
    "            (required, since ovctl does not ask)\n"
    "  /y        export: overwrite FILE\n"
    "Export writes a \"Windows Registry Editor Version 5.00\" file (UTF-8); import\n"
    "applies one as a single write per hive and rejects a malformed file whole.\n";

namespace {

using platform::RegKey;

// Written as the first line of every export; on import it is one of the two accepted first lines.
constexpr const char* kRegFileHeader = "Windows Registry Editor Version 5.00";

// Turns a Windows error code into its message text; errors from registry or file calls exit with
// the failure code, not the usage code.
int Failure(std::ostream& err, LONG code) {
    err << "ovctl: ERROR: " << platform::ErrorMessageText(static_cast<DWORD>(code)) << "\n";
    return kExitFailure;
}

int FailureText(std::ostream& err, const std::string& text) {
    err << "ovctl: ERROR: " << text << "\n";
    return kExitFailure;
}

// Each syntax error prints its own reason and then the whole usage text.
int UsageError(std::ostream& err, const std::string& what) {
    err << "ovctl: ERROR: Invalid syntax. " << what << "\n" << kRegUsage;
    return kExitUsage;
}

// ASCII case-insensitive equality. The length is compared first, so a prefix never matches, and
// the cast to unsigned char keeps toupper defined for bytes above 127.
bool EqualsNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

struct TypeName {
    DWORD type;
    const char* name;
};
// Used both to print a type's name and to parse /t. Every lookup scans the whole table, so the
// order of entries does not matter.
const TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

// Types missing from the table print as hex: type 20 prints "0x14".
std::string NameOfType(DWORD type) {
    for (const TypeName& t : kTypes) {
        if (t.type == type) return t.name;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%x", unsigned(type));
    return buf;
}

// Writes two uppercase digits per byte with no separators: bytes 01 AB give "01AB".
std::string HexUpper(const std::string& data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : data) {
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
    }
    return s;
}

// Reads from the last byte back, so the first byte ends up least significant: bytes 78 56 34 12
// give 0x12345678. Callers pass 4- or 8-byte data.
std::uint64_t LittleEndian(const std::string& d) {
    std::uint64_t v = 0;
    for (std::size_t i = d.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(d[i]);
    return v;
}

// The data column of reg query.
std::string DisplayData(DWORD type, const std::string& d) {
    char buf[32];
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            // Shows the string up to its first NUL, which drops the terminator and anything after
            // it.
            const std::size_t nul = d.find('\0');
            return nul == std::string::npos ? d : d.substr(0, nul);
        }
        case REG_MULTI_SZ: {
            std::string s = d;
            while (!s.empty() && s.back() == '\0') s.pop_back();
            std::string out;
            for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
            return out;
        }
        case REG_DWORD:
            // A DWORD whose data is not exactly 4 bytes breaks out to the hex dump instead of
            // being misread; the same applies to the other number types.
            if (d.size() != 4) break;
            std::snprintf(buf, sizeof buf, "0x%x", unsigned(LittleEndian(d)));
            return buf;
        case REG_DWORD_BIG_ENDIAN: {
            if (d.size() != 4) break;
            // Big-endian: the first byte is the most significant, so bytes 12 34 56 78 display as
            // 0x12345678.
            const unsigned v = (unsigned(static_cast<unsigned char>(d[0])) << 24) |
                               (unsigned(static_cast<unsigned char>(d[1])) << 16) |
                               (unsigned(static_cast<unsigned char>(d[2])) << 8) | static_cast<unsigned char>(d[3]);
            std::snprintf(buf, sizeof buf, "0x%x", v);
            return buf;
        }
        case REG_QWORD:
            if (d.size() != 8) break;
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(LittleEndian(d)));
            return buf;
        default:
            break;
    }
    // Binary, REG_NONE, every other type and wrong-sized numbers all show as a hex dump.
    return HexUpper(d);
}

// Splits "HKLM\Software\X" into a root and a sub-path without a trailing "\".
bool SplitKey(const std::string& full, HKEY* root, std::string* rest, std::string* display) {
    // Stripping trailing backslashes makes "HKLM\Software\" and "HKLM\Software" the same key. The
    // display path is rebuilt from RootKeyName rather than copied from the input.
    if (!platform::ParseRootedKeyPath(full, root, rest)) return false;
    while (!rest->empty() && rest->back() == '\\') rest->pop_back();
    *display = platform::RootKeyName(*root);
    if (!rest->empty()) *display += "\\" + *rest;
    return true;
}

// Holds a value's bytes exactly as enumerated, including any terminating NUL.
struct ValueEntry {
    std::string name;
    DWORD type = 0;
    std::string data;
};

// Appends every value of the key in enumeration order. The sizes come from RegQueryInfoKeyA first,
// so a retry is needed only if the key changes during the loop.
LONG ReadValues(HKEY key, std::vector<ValueEntry>* out) {
    DWORD count = 0, max_name = 0, max_data = 0;
    LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &max_name, &max_data,
                              nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    // The +1 leaves room for the NUL that RegEnumValueA writes after the name; max_name does not
    // count it.
    std::vector<char> name(max_name + 1);
    std::vector<BYTE> data(max_data + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size());
        DWORD cb = static_cast<DWORD>(data.size());
        DWORD type = 0;
        r = RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r == ERROR_MORE_DATA) {
            // Changed since we asked for the sizes: grow and retry this index.
            name.resize(name.size() * 2 + 256);
            data.resize(std::max<std::size_t>(data.size() * 2, cb + 1));
            // Decrementing i cancels the loop's ++i, so the same index is read again with the
            // larger buffers.
            --i;
            continue;
        }
        if (r != ERROR_SUCCESS) return r;
        // cch is the name length without its NUL and cb is the exact data size, so embedded NULs
        // in the data are kept and nothing extra is added.
        out->push_back(ValueEntry{std::string(name.data(), cch), type,
                                  std::string(reinterpret_cast<char*>(data.data()), cb)});
    }
}

// Starts with 512-character names and doubles the buffer on ERROR_MORE_DATA, then retries the same
// index.
LONG ReadSubkeys(HKEY key, std::vector<std::string>* out) {
    std::vector<char> name(512);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size());
        const LONG r = RegEnumKeyExA(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (r == ERROR_MORE_DATA) {
            name.resize(name.size() * 2);
            --i;
            continue;
        }
        if (r != ERROR_SUCCESS) return r;
        out->emplace_back(name.data(), cch);
    }
}

// Options shared by the sub-commands: "/v NAME", "/ve", "/t TYPE", ...
struct Options {
    // Arguments that are not options, in order. Parsing starts at index 1, so the sub-command word
    // is not among them.
    std::vector<std::string> positional;
    // The has_ flags record that a valued option appeared, so an empty value such as /d "" can be
    // told apart from a missing /d.
    bool has_v = false, ve = false, va = false, s = false, f = false, y = false, has_t = false, has_d = false,
         has_sep = false;
    std::string v, t, d, sep;
};

// s_takes_value sets the meaning of /s. Add passes true, so /s takes a separator; the other
// sub-commands pass false, so /s is a flag. When a valued option is repeated, the last value wins.
bool ParseOptions(const Args& args, std::size_t from, bool s_takes_value, Options* o, std::string* error) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and moves i past it, so a value that starts with
        // "/" is never read as an option.
        auto take = [&](std::string* into, bool* flag) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value.";
                return false;
            }
            *into = args[++i];
            *flag = true;
            return true;
        };
        // An argument counts as an option only if it starts with / or -, holds no backslash and
        // has no further slash. So "HKLM\X" and "/tmp/a.reg" both stay positional.
        if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && a.find('\\') == std::string::npos &&
            a.find('/', 1) == std::string::npos) {
            const std::string opt = a.substr(1);
            if (EqualsNoCase(opt, "v")) {
                if (!take(&o->v, &o->has_v)) return false;
            } else if (EqualsNoCase(opt, "ve")) {
                o->ve = true;
            } else if (EqualsNoCase(opt, "va")) {
                o->va = true;
            } else if (EqualsNoCase(opt, "s")) {
                if (s_takes_value) {
                    if (!take(&o->sep, &o->has_sep)) return false;
                } else {
                    o->s = true;
                }
            } else if (EqualsNoCase(opt, "f")) {
                o->f = true;
            } else if (EqualsNoCase(opt, "y")) {
                o->y = true;
            } else if (EqualsNoCase(opt, "t")) {
                if (!take(&o->t, &o->has_t)) return false;
            } else if (EqualsNoCase(opt, "d")) {
                if (!take(&o->d, &o->has_d)) return false;
            } else {
                *error = "Unknown option " + a + ".";
                return false;
            }
            continue;
        }
        o->positional.push_back(a);
    }
    // Allows at most one value selector: "/v x /ve" fails here even though each option parsed.
    if (int(o->has_v) + int(o->ve) + int(o->va) > 1) {
        *error = "Use only one of /v, /ve and /va.";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- query

void PrintValue(std::ostream& out, const ValueEntry& v) {
    // Four-space-separated columns; an empty name shows as "(Default)".
    out << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << NameOfType(v.type) << "    "
        << DisplayData(v.type, v.data) << "\n";
}

// Visits a key and every key below it, depth first in enumeration order, with
// its display path and its values. Link keys are visited as themselves, never
// followed, so a link cycle cannot loop.
LONG WalkTree(HKEY key, const std::string& display,
              const std::function<void(const std::string&, const std::vector<ValueEntry>&)>& visit) {
    // A key's values are visited before its subkeys are listed. The first error stops the walk and
    // is returned, and keys already visited stay visited.
    std::vector<ValueEntry> values;
    LONG r = ReadValues(key, &values);
    if (r != ERROR_SUCCESS) return r;
    visit(display, values);
    std::vector<std::string> subs;
    r = ReadSubkeys(key, &subs);
    if (r != ERROR_SUCCESS) return r;
    // All subkey names are read before any is opened, so the recursion cannot disturb the
    // enumeration index.
    for (const std::string& s : subs) {
        RegKey sub;
        r = RegOpenKeyExA(key, s.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, sub.put());
        if (r != ERROR_SUCCESS) return r;
        r = WalkTree(sub.get(), display + "\\" + s, visit);
        if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

LONG QueryTree(std::ostream& out, HKEY key, const std::string& display) {
    // Each key prints its path, then its values, then a blank line.
    return WalkTree(key, display, [&](const std::string& path, const std::vector<ValueEntry>& values) {
        out << path << "\n";
        for (const ValueEntry& v : values) PrintValue(out, v);
        out << "\n";
    });
}

int Query(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    // Passing false makes /s the recursive flag here.
    if (!ParseOptions(args, 1, false, &o, &error)) return UsageError(err, error);
    if (o.positional.size() != 1) return UsageError(err, "query takes one KEY.");
    if (o.va) return UsageError(err, "/va is not an option of query.");
    HKEY root;
    std::string rest, display;
    if (!SplitKey(o.positional[0], &root, &rest, &display)) return UsageError(err, "Invalid key name.");
    RegKey key;
    LONG r = RegOpenKeyExA(root, rest.c_str(), 0, KEY_READ, key.put());
    if (r != ERROR_SUCCESS) return Failure(err, r);
    // Output is gathered in a string and written only on success, so a failure midway prints no
    // partial listing.
    std::ostringstream text;
    text << "\n";
    if (o.has_v || o.ve) {
        const std::string name = o.ve ? std::string() : o.v;
        std::vector<ValueEntry> values;
        r = ReadValues(key.get(), &values);
        if (r != ERROR_SUCCESS) return Failure(err, r);
        const ValueEntry* found = nullptr;
        for (const ValueEntry& v : values) {
            // Value names match case-insensitively, and /ve looks up the empty name.
            if (v.name.size() == name.size() && EqualsNoCase(v.name, name.c_str())) found = &v;
        }
        // A missing value gets the same not-found message as a missing key.
        if (found == nullptr) return Failure(err, ERROR_FILE_NOT_FOUND);
        text << display << "\n";
        PrintValue(text, *found);
        text << "\n";
    } else if (o.s) {
        r = QueryTree(text, key.get(), display);
        if (r != ERROR_SUCCESS) return Failure(err, r);
    } else {
        std::vector<ValueEntry> values;
        std::vector<std::string> subs;
        r = ReadValues(key.get(), &values);
        if (r == ERROR_SUCCESS) r = ReadSubkeys(key.get(), &subs);
        if (r != ERROR_SUCCESS) return Failure(err, r);
        text << display << "\n";
        for (const ValueEntry& v : values) PrintValue(text, v);
        text << "\n";
        // Without /s, subkeys are listed as full paths after the values but are not descended
        // into.
        for (const std::string& s : subs) text << display << "\\" << s << "\n";
    }
    out << text.str();
    return kExitOk;
}

// ---------------------------------------------------------------- add

bool ParseTypeName(const std::string& name, DWORD* type) {
    // Accepts any name in kTypes in any letter case, including REG_LINK and the resource types;
    // EncodeData stores those as raw hex digits.
    for (const TypeName& t : kTypes) {
        if (EqualsNoCase(name, t.name)) {
            *type = t.type;
            return true;
        }
    }
    return false;
}

// Accepts decimal, or hex after a 0x or 0X prefix, with no sign and no spaces, and the value must
// not exceed max.
bool ParseNumber(const std::string& s, std::uint64_t max, std::uint64_t* v) {
    if (s.empty()) return false;
    // "0x" alone is not taken as hex because the size must exceed 2; it then fails as decimal on
    // the 'x'.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    if (digits.empty() || digits.size() > 20) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        const std::uint64_t base = hex ? 16 : 10;
        // Checks for overflow before multiplying, since value*base+d <= max exactly when value <=
        // (max-d)/base. With max 0xFFFFFFFF, "4294967295" passes (429496729 <= 429496729) and
        // "4294967296" fails (429496729 > 429496728).
        if (value > (max - static_cast<std::uint64_t>(d)) / base) return false;
        value = value * base + static_cast<std::uint64_t>(d);
    }
    *v = value;
    return true;
}

// Appends to out, two digits per byte in either case: "0aFF" gives bytes 0A FF. Odd length or any
// non-hex character fails.
bool ParseHexDigits(const std::string& s, std::string* out) {
    if (s.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        auto nib = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = nib(s[i]), lo = nib(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Turns the /d text into the bytes RegSetValueExA stores for the given type; on a bad number or
// bad hex it returns false with the reason in error.
bool EncodeData(DWORD type, const std::string& text, const std::string& sep, std::string* data, std::string* error) {
    std::uint64_t v = 0;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            *data = text + '\0';
            return true;
        case REG_MULTI_SZ: {
            std::size_t start = 0;
            // Each piece between separators gets a NUL, and one more NUL ends the list. With sep
            // "\0" (backslash, zero), "a\0b" becomes a NUL b NUL NUL, and empty text gives a
            // single NUL.
            while (!text.empty()) {
                const std::size_t at = text.find(sep, start);
                *data += text.substr(start, at == std::string::npos ? std::string::npos : at - start);
                *data += '\0';
                if (at == std::string::npos) break;
                start = at + sep.size();
            }
            *data += '\0';
            return true;
        }
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN:
        case REG_QWORD: {
            const bool q = type == REG_QWORD;
            // Empty /d stores 0. The DWORD types are capped at 0xFFFFFFFF, and REG_QWORD may use
            // all 64 bits.
            if (!ParseNumber(text.empty() ? "0" : text, q ? ~0ull : 0xFFFFFFFFull, &v)) {
                *error = "The data is not a valid number for " + NameOfType(type) + ".";
                return false;
            }
            const int n = q ? 8 : 4;
            // Writes the low n bytes, least significant first, and big-endian reverses them:
            // 0x12345678 gives 78 56 34 12, reversed to 12 34 56 78.
            for (int i = 0; i < n; ++i) data->push_back(static_cast<char>(v >> (8 * i)));
            if (type == REG_DWORD_BIG_ENDIAN) *data = std::string(data->rbegin(), data->rend());
            return true;
        }
        default:
            // REG_BINARY, REG_NONE and every other type take raw hex digits; empty text gives
            // empty data.
            if (!ParseHexDigits(text, data)) {
                *error = "The data must be an even number of hex digits.";
                return false;
            }
            return true;
    }
}

int Add(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    if (!ParseOptions(args, 1, true, &o, &error)) return UsageError(err, error);
    if (o.positional.size() != 1) return UsageError(err, "add takes one KEY.");
    if (o.va) return UsageError(err, "/va is not an option of add.");
    HKEY root;
    std::string rest, display;
    if (!SplitKey(o.positional[0], &root, &rest, &display)) return UsageError(err, "Invalid key name.");
    DWORD type = REG_SZ;
    if (o.has_t && !ParseTypeName(o.t, &type)) return UsageError(err, "Unknown type " + o.t + ".");
    std::string data;
    // Data is encoded before the key is created, so bad data leaves the registry untouched. The
    // default separator is the two characters backslash and zero.
    if (!EncodeData(type, o.d, o.has_sep ? o.sep : std::string("\\0"), &data, &error)) return UsageError(err, error);

    RegKey key;
    // Creates the key and any missing parents; running "add KEY" with no value options does only
    // this.
    LONG r = RegCreateKeyExA(root, rest.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             key.put(), nullptr);
    if (r != ERROR_SUCCESS) return Failure(err, r);
    // A value is written when any of /v, /ve, /d or /t is given. Without /v, the write goes to the
    // unnamed value.
    if (o.has_v || o.ve || o.has_d || o.has_t) {
        const std::string name = o.has_v ? o.v : std::string();
        // Without /f an existing value is refused, but the key created above is kept.
        if (!o.f && RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            return FailureText(err, "The value " + (name.empty() ? std::string("(Default)") : name) +
                                        " exists; add /f to overwrite it.");
        r = RegSetValueExA(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        if (r != ERROR_SUCCESS) return Failure(err, r);
    }
    out << platform::ErrorMessageText(ERROR_SUCCESS) << "\n";
    return kExitOk;
}

// ---------------------------------------------------------------- delete

// Removes `name` below `parent` and everything under it; links are removed,
// never followed.
LONG DeleteTree(HKEY parent, const std::string& name) {
    {
        // The block ends the handle's lifetime before the key itself is deleted through its
        // parent.
        RegKey key;
        LONG r = RegOpenKeyExA(parent, name.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, key.put());
        if (r != ERROR_SUCCESS) return r;
        std::vector<std::string> subs;
        r = ReadSubkeys(key.get(), &subs);
        if (r != ERROR_SUCCESS) return r;
        for (const std::string& s : subs) {
            r = DeleteTree(key.get(), s);
            if (r != ERROR_SUCCESS) return r;
        }
    }
    return RegDeleteKeyA(parent, name.c_str());
}

int Delete(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    if (!ParseOptions(args, 1, false, &o, &error)) return UsageError(err, error);
    if (o.positional.size() != 1) return UsageError(err, "delete takes one KEY.");
    // /f is mandatory, since no confirmation is ever asked.
    if (!o.f) return UsageError(err, "delete needs /f: ovctl does not ask for confirmation.");
    HKEY root;
    std::string rest, display;
    if (!SplitKey(o.positional[0], &root, &rest, &display)) return UsageError(err, "Invalid key name.");
    LONG r;
    // Any value selector deletes values; without one, the whole key tree is deleted.
    if (o.has_v || o.ve || o.va) {
        RegKey key;
        r = RegOpenKeyExA(root, rest.c_str(), 0, KEY_ALL_ACCESS, key.put());
        if (r != ERROR_SUCCESS) return Failure(err, r);
        if (o.va) {
            std::vector<ValueEntry> values;
            r = ReadValues(key.get(), &values);
            if (r != ERROR_SUCCESS) return Failure(err, r);
            // All value deletions happen inside one batch that is committed once at the end.
            platform::RegBatch batch(key.get());
            for (const ValueEntry& v : values) {
                r = RegDeleteValueA(key.get(), v.name.c_str());
                if (r != ERROR_SUCCESS) return Failure(err, r);
            }
            r = batch.commit();
        } else {
            // /ve deletes the unnamed value; a missing value returns the registry's not-found
            // error.
            r = RegDeleteValueA(key.get(), o.ve ? "" : o.v.c_str());
        }
    } else {
        if (rest.empty()) return FailureText(err, "A root key cannot be deleted.");
        // The key is deleted through its parent: "Software\A\B" opens "Software\A" and deletes
        // "B", while a one-level path opens the root with "".
        const std::size_t slash = rest.rfind('\\');
        RegKey parent;
        r = RegOpenKeyExA(root, slash == std::string::npos ? "" : rest.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS,
                          parent.put());
        if (r == ERROR_SUCCESS) {
            platform::RegBatch batch(parent.get());
            r = DeleteTree(parent.get(), slash == std::string::npos ? rest : rest.substr(slash + 1));
            // The batch is committed even when the tree deletion failed. A commit error is
            // reported only if the deletion succeeded, so the first error wins.
            const LONG w = batch.commit();
            if (r == ERROR_SUCCESS) r = w;
        }
    }
    if (r != ERROR_SUCCESS) return Failure(err, r);
    out << platform::ErrorMessageText(ERROR_SUCCESS) << "\n";
    return kExitOk;
}

// ---------------------------------------------------------------- export

std::string EscapeRegString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A string that regedit writes between quotes: one terminating NUL, no other
// NUL and no line breaks.
bool IsPlainString(const std::string& d) {
    // Data that is empty or lacks a final NUL is not plain and is written as hex instead.
    if (d.empty() || d.back() != '\0') return false;
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(d[i]);
        if (c == 0 || c == '\n' || c == '\r') return false;
    }
    return true;
}

void WriteRegValue(std::string& out, const ValueEntry& v) {
    std::string line = v.name.empty() ? "@=" : "\"" + EscapeRegString(v.name) + "\"=";
    // Only REG_SZ gets the quoted form; the terminating NUL is cut off before escaping.
    if (v.type == REG_SZ && IsPlainString(v.data)) {
        out += line + "\"" + EscapeRegString(v.data.substr(0, v.data.size() - 1)) + "\"\n";
        return;
    }
    // A 4-byte DWORD is written as eight lowercase digits: bytes 2A 00 00 00 give dword:0000002a.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08x\n", unsigned(LittleEndian(v.data)));
        out += line + buf;
        return;
    }
    const bool text = v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ;
    // String types are written as their UTF-16LE bytes; every other type is written as its raw
    // bytes.
    const std::string bytes = text ? platform::RegStringToUtf16Le(v.data) : v.data;
    // REG_BINARY writes "hex:", and other types write their number in hex: REG_EXPAND_SZ gives
    // hex(2), REG_MULTI_SZ gives hex(7), and a REG_SZ with inner NULs gives hex(1).
    if (v.type == REG_BINARY) {
        line += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        line += buf;
    }
    // Wrapped as regedit wraps: continuation lines start with two spaces.
    static constexpr char kHex[] = "0123456789abcdef";
    // The column starts after the name part, so the first line's width counts it.
    std::size_t column = line.size();
    out += line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        column += 2;
        if (i + 1 < bytes.size()) {
            out.push_back(',');
            // Each byte adds three columns ("xx,"). Once past 76, the line ends in a backslash,
            // the next starts with two spaces, and the column restarts at 2.
            if (++column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    // No comma follows the last byte; empty data leaves just the "hex:" prefix.
    out.push_back('\n');
}

LONG ExportTree(std::string& out, HKEY key, const std::string& display) {
    // Each key is written as a blank line followed by its bracketed path, then one line per value.
    return WalkTree(key, display, [&](const std::string& path, const std::vector<ValueEntry>& values) {
        out += "\n[" + path + "]\n";
        for (const ValueEntry& v : values) WriteRegValue(out, v);
    });
}

int Export(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    if (!ParseOptions(args, 1, false, &o, &error)) return UsageError(err, error);
    if (o.positional.size() != 2) return UsageError(err, "export takes KEY and FILE.");
    HKEY root;
    std::string rest, display;
    if (!SplitKey(o.positional[0], &root, &rest, &display)) return UsageError(err, "Invalid key name.");
    const std::string& file = o.positional[1];
    struct stat st;
    // Without /y, any existing path is refused, even a directory.
    if (!o.y && ::stat(file.c_str(), &st) == 0)
        return FailureText(err, file + " exists; add /y to overwrite it.");
    RegKey key;
    LONG r = RegOpenKeyExA(root, rest.c_str(), 0, KEY_READ, key.put());
    if (r != ERROR_SUCCESS) return Failure(err, r);
    // The whole file is built in memory before the file is opened, so a registry read error leaves
    // an existing file untouched.
    std::string text = std::string(kRegFileHeader) + "\n";
    r = ExportTree(text, key.get(), display);
    if (r != ERROR_SUCCESS) return Failure(err, r);
    // Binary mode writes each "\n" as is.
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    // Checked after close, so an error while flushing the buffer also counts as a failure.
    if (!f) return FailureText(err, "cannot write " + file + ": " + std::strerror(errno));
    out << platform::ErrorMessageText(ERROR_SUCCESS) << "\n";
    return kExitOk;
}

// ---------------------------------------------------------------- import

struct ImportValue {
    // remove marks a "name"=- line, which deletes that value.
    std::string name;
    bool remove = false;
    DWORD type = 0;
    std::string data;  // as the A calls take it
};

// line is the 1-based line of the bracket, used in error messages. remove marks a [-KEY] line.
// link is set by a REG_LINK value named SymbolicLinkValue.
struct ImportKey {
    std::size_t line = 0;
    std::string path;  // as written after the root
    HKEY root = nullptr;
    bool remove = false;
    bool link = false;
    std::vector<ImportValue> values;
};

// Unescapes a quoted .reg string starting after the opening quote; returns the
// index after the closing quote or npos.
std::size_t ParseQuoted(const std::string& s, std::size_t i, std::string* out) {
    for (; i < s.size(); ++i) {
        if (s[i] == '"') return i + 1;
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out->push_back(s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i] == '0' ? '\0' : s[i]);
            continue;
        }
        out->push_back(s[i]);
    }
    return std::string::npos;
}

bool ParseRegFile(const std::string& file, std::string text, std::vector<ImportKey>* keys, std::string* error) {
    // A UTF-16LE file (FF FE mark) is converted first; a UTF-8 mark is then removed.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
        text = platform::RegStringFromUtf16Le(text.substr(2));
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Using <= keeps a final piece after the last newline, so text ending in "\n" yields one empty
    // last line. The carriage returns of CRLF lines are stripped.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        start = nl + 1;
    }
    auto fail = [&](std::size_t line, const std::string& what) {
        *error = file + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    std::size_t i = 0;
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i == lines.size() || (lines[i] != kRegFileHeader && lines[i] != "REGEDIT4"))
        return fail(i + 1, "not a registry file (the first line must be \"" + std::string(kRegFileHeader) + "\")");
    ImportKey* current = nullptr;
    for (++i; i < lines.size(); ++i) {
        const std::size_t line_no = i + 1;
        std::string l = lines[i];
        // Blank lines and lines starting with ';' are skipped anywhere after the header.
        if (l.empty() || l[0] == ';') continue;
        if (l[0] == '[') {
            // rfind keeps a ']' that is part of the key name; only spaces and tabs may follow the
            // last one.
            const std::size_t close = l.rfind(']');
            if (close == std::string::npos || l.find_first_not_of(" \t", close + 1) != std::string::npos)
                return fail(line_no, "malformed key line");
            ImportKey k;
            k.line = line_no;
            std::string full = l.substr(1, close - 1);
            // "[-HKLM\X]" marks the key for removal; a value line may not follow it.
            if (!full.empty() && full[0] == '-') {
                k.remove = true;
                full.erase(0, 1);
            }
            if (!platform::ParseRootedKeyPath(full, &k.root, &k.path)) return fail(line_no, "unknown root key");
            while (!k.path.empty() && k.path.back() == '\\') k.path.pop_back();
            keys->push_back(std::move(k));
            // current is re-pointed after every push_back, because growing the vector can move its
            // elements.
            current = &keys->back();
            continue;
        }
        if (l[0] != '"' && l[0] != '@') return fail(line_no, "unrecognised line");
        if (current == nullptr || current->remove) return fail(line_no, "value outside of a key");
        ImportValue v;
        // For '@', p stays 1, so '=' must come right after it and the name stays empty.
        std::size_t p = 1;
        if (l[0] == '"') {
            p = ParseQuoted(l, 1, &v.name);
            if (p == std::string::npos) return fail(line_no, "malformed value name");
        }
        if (p >= l.size() || l[p] != '=') return fail(line_no, "'=' expected after the value name");
        std::string d = l.substr(p + 1);
        if (d == "-") {
            v.remove = true;
        } else if (!d.empty() && d[0] == '"') {
            v.type = REG_SZ;
            const std::size_t end = ParseQuoted(d, 1, &v.data);
            // The closing quote must end the line; any text after it is rejected.
            if (end != d.size()) return fail(line_no, "malformed string data");
            v.data.push_back('\0');
        } else if (d.compare(0, 6, "dword:") == 0) {
            std::uint64_t n = 0;
            // dword: must be followed by exactly 8 hex digits (14 characters in all):
            // "dword:0000002a" gives 42, stored little-endian below.
            if (d.size() != 14 || !ParseNumber("0x" + d.substr(6), 0xFFFFFFFFull, &n))
                return fail(line_no, "malformed dword data");
            v.type = REG_DWORD;
            for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<char>(n >> (8 * b)));
        } else if (d.compare(0, 3, "hex") == 0) {
            std::size_t q = 3;
            v.type = REG_BINARY;
            // N in hex(N) is hex: hex(7) gives type 7 and hex(b) gives type 11. Without
            // parentheses the type stays REG_BINARY.
            if (q < d.size() && d[q] == '(') {
                const std::size_t close = d.find(')', q);
                std::uint64_t t = 0;
                if (close == std::string::npos || !ParseNumber("0x" + d.substr(q + 1, close - q - 1), 0xFFFFFFFFull, &t))
                    return fail(line_no, "malformed hex type");
                v.type = static_cast<DWORD>(t);
                q = close + 1;
            }
            if (q >= d.size() || d[q] != ':') return fail(line_no, "':' expected after hex");
            std::string digits = d.substr(q + 1);
            // Continuation lines end in a backslash.
            while (!digits.empty() && digits.back() == '\\') {
                digits.pop_back();
                // i advances, so the outer loop skips the consumed lines, and later errors name
                // the last line read.
                if (++i >= lines.size()) return fail(line_no, "hex data continues past the end of the file");
                digits += lines[i];
            }
            std::string bytes, pair;
            // Spaces and tabs are ignored, and each comma-separated item must be exactly two hex
            // digits. "01,ab" gives 01 AB, a trailing comma is accepted, and "01,,02" fails at the
            // empty item.
            for (char c : digits) {
                if (c == ' ' || c == '\t') continue;
                if (c == ',') {
                    if (pair.size() != 2) return fail(i + 1, "malformed hex data");
                    if (!ParseHexDigits(pair, &bytes)) return fail(i + 1, "malformed hex data");
                    pair.clear();
                    continue;
                }
                pair.push_back(c);
            }
            if (!pair.empty() && (pair.size() != 2 || !ParseHexDigits(pair, &bytes)))
                return fail(i + 1, "malformed hex data");
            // String types come back from UTF-16LE to the narrow form, the reverse of export.
            if (v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ)
                v.data = platform::RegStringFromUtf16Le(bytes);
            else
                v.data = bytes;
            if (v.type == REG_LINK && EqualsNoCase(v.name, "SymbolicLinkValue")) current->link = true;
        } else {
            return fail(line_no, "unknown data format");
        }
        current->values.push_back(std::move(v));
    }
    return true;
}

// Which hive a root and path land in, with the path from that hive's root key
// handle; keys of one hive share one handle and one batch.
struct Target {
    // Hive 1 also receives HKEY_USERS paths under the sid that Import passes in.
    int hive;  // 0 machine, 1 user, 2 default user
    std::string path;
};

// HKCR and HKCC are rewritten below the machine hive: "HKCR\.txt" becomes hive 0,
// "Software\Classes\.txt". Under HKU, only ".Default" or the given sid is accepted; any other
// first component returns false.
bool TargetOf(const ImportKey& k, const std::string& sid, Target* t) {
    // join adds no backslash when the sub-path is empty, so a bare root maps to the base path
    // itself.
    auto join = [](const std::string& a, const std::string& b) { return b.empty() ? a : a + "\\" + b; };
    if (k.root == HKEY_LOCAL_MACHINE) *t = {0, k.path};
    else if (k.root == HKEY_CLASSES_ROOT) *t = {0, join("Software\\Classes", k.path)};
    else if (k.root == HKEY_CURRENT_CONFIG) *t = {0, join("System\\CurrentControlSet\\Hardware Profiles\\Current", k.path)};
    else if (k.root == HKEY_CURRENT_USER) *t = {1, k.path};
    else {
        // For HKEY_USERS, the first path component picks the hive and the rest is the path inside
        // it: "HKU\.Default" alone gives hive 2 with an empty path.
        const std::size_t sep = k.path.find('\\');
        const std::string first = k.path.substr(0, sep);
        const std::string rest = sep == std::string::npos ? std::string() : k.path.substr(sep + 1);
        if (EqualsNoCase(first, ".Default")) *t = {2, rest};
        else if (EqualsNoCase(first, sid.c_str())) *t = {1, rest};
        else return false;
    }
    return true;
}

int Import(const Args& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string error;
    if (!ParseOptions(args, 1, false, &o, &error)) return UsageError(err, error);
    if (o.positional.size() != 1) return UsageError(err, "import takes one FILE.");
    const std::string& file = o.positional[0];
    // Binary mode passes carriage returns and byte-order marks to ParseRegFile unchanged.
    std::ifstream f(file, std::ios::binary);
    if (!f) return FailureText(err, "cannot read " + file + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << f.rdbuf();
    std::vector<ImportKey> keys;
    // The whole file is parsed before any write, so a malformed file changes nothing.
    if (!ParseRegFile(file, ss.str(), &keys, &error)) return FailureText(err, error + "; nothing was imported.");

    char sid[256] = "";
    DWORD cch = sizeof sid;
    // The subkey of HKEY_USERS at enumeration index 1 is taken as the user's key name that
    // TargetOf matches.
    RegEnumKeyExA(HKEY_USERS, 1, sid, &cch, nullptr, nullptr, nullptr, nullptr);
    std::vector<Target> targets(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Every key is mapped before anything is written; removing a hive's base key (empty path)
        // is refused.
        if (!TargetOf(keys[i], sid, &targets[i]) || (targets[i].path.empty() && keys[i].remove))
            return FailureText(err, file + ":" + std::to_string(keys[i].line) +
                                        ": this key cannot be imported; nothing was imported.");
    }

    // One root handle and one batch per hive: the import is one write each.
    RegKey bases[3];
    std::unique_ptr<platform::RegBatch> batches[3];
    // Indexed by hive: the default user's base is HKEY_USERS\.Default, and the other two bases are
    // the root keys themselves.
    const HKEY roots[3] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS};
    const char* base_paths[3] = {"", "", ".Default"};
    // Counts the keys fully applied, for the failure message.
    std::size_t applied = 0;
    // Commits every batch already begun, then reports the failing key's line and how many keys
    // came before it.
    auto fail = [&](std::size_t i, LONG r) {
        for (auto& b : batches) {
            if (b) b->commit();
        }
        err << "ovctl: ERROR: " << file << ":" << keys[i].line << ": "
            << platform::ErrorMessageText(static_cast<DWORD>(r)) << " (" << applied << " of " << keys.size()
            << " keys were imported before this one)\n";
        return kExitFailure;
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int h = targets[i].hive;
        // The first key of a hive opens its base key, creating it if needed, and starts that
        // hive's batch.
        if (!bases[h]) {
            LONG r = RegCreateKeyExA(roots[h], base_paths[h], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, bases[h].put(),
                                     nullptr);
            if (r != ERROR_SUCCESS) return fail(i, r);
            batches[h] = std::make_unique<platform::RegBatch>(bases[h].get());
            // A batch that cannot start fails the import at this key.
            if (batches[h]->status() != ERROR_SUCCESS) return fail(i, batches[h]->status());
        }
        const ImportKey& k = keys[i];
        const std::string& path = targets[i].path;
        LONG r;
        if (k.remove) {
            // Removes the key through its parent, as Delete does; a key that does not exist counts
            // as applied.
            const std::size_t slash = path.rfind('\\');
            RegKey parent;
            r = RegOpenKeyExA(bases[h].get(), slash == std::string::npos ? "" : path.substr(0, slash).c_str(), 0,
                              KEY_ALL_ACCESS, parent.put());
            if (r == ERROR_SUCCESS) r = DeleteTree(parent.get(), slash == std::string::npos ? path : path.substr(slash + 1));
            if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;  // already gone
            if (r != ERROR_SUCCESS) return fail(i, r);
            ++applied;
            continue;
        }
        RegKey key;
        // The key itself, never a link's target: an import restores links as
        // links.
        const DWORD options = REG_OPTION_OPEN_LINK | (k.link ? REG_OPTION_CREATE_LINK : 0);
        // The path is relative to the hive's base key.
        r = RegCreateKeyExA(bases[h].get(), path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr);
        if (r != ERROR_SUCCESS) return fail(i, r);
        for (const ImportValue& v : k.values) {
            if (v.remove) {
                // Deleting a value that does not exist is not an error.
                r = RegDeleteValueA(key.get(), v.name.c_str());
                if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
            } else {
                r = RegSetValueExA(key.get(), v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                   static_cast<DWORD>(v.data.size()));
            }
            if (r != ERROR_SUCCESS) return fail(i, r);
        }
        ++applied;
    }
    // Commits in hive order 0, 1, 2; the first commit error is reported, and the batches after it
    // are not committed here.
    for (auto& b : batches) {
        if (!b) continue;
        const LONG r = b->commit();
        if (r != ERROR_SUCCESS) return Failure(err, r);
    }
    out << platform::ErrorMessageText(ERROR_SUCCESS) << "\n";
    return kExitOk;
}

}  // namespace

int RunReg(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return UsageError(err, "A sub-command is needed.");
    const std::string& cmd = args[0];
    // Help words are accepted as the sub-command, including /?.
    if (cmd == "--help" || cmd == "-h" || cmd == "/?" || cmd == "help") {
        out << kRegUsage;
        return kExitOk;
    }
    // --help or /? anywhere prints the usage instead of running, so "reg delete X /f /?" changes
    // nothing.
    for (const std::string& a : args) {
        if (a == "--help" || a == "/?") {
            out << kRegUsage;
            return kExitOk;
        }
    }
    // Sub-command words match in any letter case; each handler gets the full arguments and parses
    // from index 1.
    if (EqualsNoCase(cmd, "query")) return Query(args, out, err);
    if (EqualsNoCase(cmd, "add")) return Add(args, out, err);
    if (EqualsNoCase(cmd, "delete")) return Delete(args, out, err);
    if (EqualsNoCase(cmd, "export")) return Export(args, out, err);
    if (EqualsNoCase(cmd, "import")) return Import(args, out, err);
    return UsageError(err, "Unknown sub-command " + cmd + ".");
}

}  // namespace ovctl
