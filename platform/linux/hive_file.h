// A hive in memory and its text form: Wine's registry file format
// ("WINE REGISTRY Version 2"), read and written the way wineserver writes it so
// that Wine reads our files back and an unchanged hive is written back byte
// for byte.
//
// Names are UTF-16 (Wine's native form) and compare by their case-folded form;
// sub-keys are kept sorted by that form, which is the order Wine writes and
// enumerates them in. Values keep creation order. Data is raw bytes; string
// types hold UTF-16LE text.
//
// Private to the Linux registry implementation; tests include it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/wintypes.h"

namespace platform::hive {

using Units = std::u16string;
using UnitsView = std::u16string_view;

// Simple (one unit to one unit) lower-case folding: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and full-width Latin. Wine orders sub-keys by
// the lower-cased name (so "_x" sorts before "A"), and its files list them in
// that order; we use the same key so an unchanged hive writes back unchanged.
char16_t FoldUnit(char16_t c);
Units Fold(UnitsView s);

// UTF-8 <-> UTF-16 such that any byte string survives bytes -> units -> bytes:
// a byte that is not part of valid UTF-8 becomes the lone surrogate U+DC00+byte
// and turns back into that byte; other lone surrogates travel as 3-byte
// sequences. The A calls rely on this to round-trip string data exactly.
Units Utf8ToUnits(std::string_view bytes);
std::string UnitsToUtf8(UnitsView units);
// The same conversions into a caller's buffer, which the read path keeps and
// reuses so that a call does not allocate: Utf8ToUnitsInto replaces `out`,
// the Append forms append to it.
void Utf8ToUnitsInto(std::string_view bytes, Units& out);
void AppendUnitsUtf8(std::string& out, UnitsView units);
// Bytes that UnitsToUtf8(units) would produce, without producing them.
std::size_t Utf8Size(UnitsView units);
// The same over raw UTF-16LE bytes (an odd trailing byte is kept as an escaped
// byte).
std::string Utf16LeToUtf8(std::string_view le_bytes);
std::string Utf8ToUtf16Le(std::string_view bytes);
void AppendUtf16LeUtf8(std::string& out, std::string_view le_bytes);
std::size_t Utf16LeUtf8Size(std::string_view le_bytes);

// FILETIME ticks (100 ns since 1601) at the Unix epoch.
constexpr std::uint64_t kTicksAt1970 = 116444736000000000ull;
std::uint64_t NowTicks();

struct Value {
    Units name;
    DWORD type = 0;
    std::string data;  // raw bytes as stored
};

class Key {
public:
    Units name;    // as written, case kept
    Units folded;  // Fold(name): the comparison key
    Key* parent = nullptr;

    std::uint64_t modif = 0;  // last write, FILETIME ticks
    std::uint32_t stamp = 0;  // the Unix seconds after "]" in the header line
    bool link = false;        // "#link": a symbolic link through SymbolicLinkValue
    bool has_class = false;
    Units klass;  // "#class"
    // Lines under the key header that we do not interpret (unknown "#"
    // options, ";" comments), verbatim and in order; written back after the
    // "#time", "#class" and "#link" lines, which are written from the fields.
    std::vector<std::string> extra_lines;

    const std::vector<std::unique_ptr<Key>>& subkeys() const { return subkeys_; }
    const std::vector<Value>& values() const { return values_; }

    Key* FindSubkey(UnitsView folded_name) const;
    // The same for a name as given (any case), folded while comparing.
    Key* FindSubkeyByName(UnitsView name) const;
    // Inserts in sorted position; the name must not exist yet.
    Key* AddSubkey(Units name);
    // Removes the sub-key (and its tree); false when absent.
    bool RemoveSubkey(UnitsView folded_name);

    const Value* FindValue(UnitsView name) const;
    // Sets (replacing in place, or appending) a value.
    void SetValue(Units name, DWORD type, std::string data);
    bool DeleteValue(UnitsView name);

    // Marks the key written now (header stamp and #time follow).
    void Touch(std::uint64_t ticks);


private:
    int FindValueIndex(UnitsView name) const;
    void RebuildValueIndex();

    // Hash and equality over names as given, case folded unit by unit, so a
    // lookup needs neither a folded copy nor an allocation.
    struct FoldedHash {
        using is_transparent = void;
        std::size_t operator()(UnitsView s) const noexcept;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(UnitsView a, UnitsView b) const noexcept;
    };

    std::vector<std::unique_ptr<Key>> subkeys_;
    std::vector<Value> values_;
    // Value name (case kept, compared folded) -> index in values_; only for
    // keys with many values, where a scan per lookup would make bulk changes
    // quadratic.
    std::unordered_map<Units, std::size_t, FoldedHash, FoldedEqual> value_index_;
};

struct Hive {
    // The text after ";; All keys relative to ", as in the file (escaped), e.g.
    // "REGISTRY\\\\Machine".
    std::string relative_to;
    // Non-blank lines between that line and the first key ("#arch=win64").
    std::vector<std::string> header_options;
    std::unique_ptr<Key> root = std::make_unique<Key>();
    std::size_t key_count = 0;  // keys in the tree, root excluded
};

// Malformed lines are reported as "<file_name>:<line>: <what>" and skipped.
using DiagnosticFn = std::function<void(const std::string&)>;
void ParseHive(std::string_view text, const std::string& file_name, Hive* out,
               const DiagnosticFn& diag);
std::string SerializeHive(const Hive& hive);

// An empty hive as Wine would start it, relative to `relative_to` (escaped).
Hive NewHive(std::string relative_to);

// Unescapes a Wine-escaped string (the text between the quotes).
Units UnescapeWine(std::string_view text);

}  // namespace platform::hive
