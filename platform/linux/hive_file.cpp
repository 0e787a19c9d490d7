// The in-memory hive tree and Wine's registry text format. The writer follows
// wineserver's own output character for character (escapes, the 76-column
// wrap of hex data, which keys get a header), so a hive we load and write
// without change comes out as Wine wrote it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/linux/hive_file.h"

namespace platform::hive {

// ---------------------------------------------------------------- the tree

namespace {

// Ordering used for every binary search of subkeys_, which is kept sorted by folded name;
// AddSubkey inserts at the lower_bound so that the order holds.
bool FoldedLess(const std::unique_ptr<Key>& a, UnitsView b) { return UnitsView(a->folded) < b; }

// Keys with fewer values than this are searched by a scan.
constexpr std::size_t kValueIndexThreshold = 16;

// Case-blind equality that calls FoldUnit only on units that differ, so identical names cost no
// folding. Folding works unit by unit, so names of different lengths never match.
bool NameEquals(UnitsView a, UnitsView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    }
    return true;
}

}  // namespace

// Expects a name that is already folded. For a name as given, FindSubkeyByName folds during the
// search instead.
Key* Key::FindSubkey(UnitsView folded_name) const {
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), folded_name, FoldedLess);
    // lower_bound only finds the first key that is not less, so equality is checked again; an
    // absent name returns nullptr.
    if (it == subkeys_.end() || (*it)->folded != folded_name) return nullptr;
    return it->get();
}

namespace {

// Compares a folded name with a name as given, folding the latter in place.
int CompareFolded(UnitsView folded, UnitsView raw) {
    // Folds raw one unit at a time without building a folded copy. A name that is a prefix of the
    // other sorts first, which is the same order subkeys_ is kept in.
    const std::size_t n = std::min(folded.size(), raw.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t b = FoldUnit(raw[i]);
        if (folded[i] != b) return folded[i] < b ? -1 : 1;
    }
    return folded.size() < raw.size() ? -1 : folded.size() > raw.size() ? 1 : 0;
}

}  // namespace

// Same search as FindSubkey, with the folding done inside the comparison. This lets the parser
// look up raw names from a file without first building their folded form.
Key* Key::FindSubkeyByName(UnitsView name) const {
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                               [](const std::unique_ptr<Key>& a, UnitsView b) { return CompareFolded(a->folded, b) < 0; });
    if (it == subkeys_.end() || CompareFolded((*it)->folded, name) != 0) return nullptr;
    return it->get();
}

// Hashes the folded form of each unit, so names that NameEquals treats as equal also hash alike,
// as the value index's unordered lookup requires.
std::size_t Key::FoldedHash::operator()(UnitsView s) const noexcept {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the folded units
    for (const char16_t c : s) {
        h = (h ^ FoldUnit(c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

bool Key::FoldedEqual::operator()(UnitsView a, UnitsView b) const noexcept { return NameEquals(a, b); }

// Takes ownership of name, keeps both the name as given and its folded form, and inserts the child
// in sorted position. There is no duplicate check, so a second key of the same name would sit next
// to the first; StartKey looks the name up before adding.
Key* Key::AddSubkey(Units name) {
    auto child = std::make_unique<Key>();
    child->folded = Fold(name);
    child->name = std::move(name);
    child->parent = this;
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), UnitsView(child->folded), FoldedLess);
    return subkeys_.insert(it, std::move(child))->get();
}

// Takes a folded name. Erasing the unique_ptr frees the whole subtree, so no pointer into it may
// be used after the call.
bool Key::RemoveSubkey(UnitsView folded_name) {
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), folded_name, FoldedLess);
    if (it == subkeys_.end() || (*it)->folded != folded_name) return false;
    subkeys_.erase(it);
    return true;
}

// Uses the hash index when it exists, and otherwise a linear case-blind scan; returns -1 when the
// name is absent.
int Key::FindValueIndex(UnitsView name) const {
    if (!value_index_.empty()) {
        auto it = value_index_.find(name);
        return it == value_index_.end() ? -1 : static_cast<int>(it->second);
    }
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (NameEquals(values_[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

// Below the threshold the index stays empty, which FindValueIndex reads as "scan". At 16 or more
// values, every value is indexed by its position.
void Key::RebuildValueIndex() {
    value_index_.clear();
    if (values_.size() < kValueIndexThreshold) return;
    for (std::size_t i = 0; i < values_.size(); ++i) value_index_.emplace(values_[i].name, i);
}

const Value* Key::FindValue(UnitsView name) const {
    const int i = FindValueIndex(name);
    return i < 0 ? nullptr : &values_[static_cast<std::size_t>(i)];
}

// A value whose name is equal in any case is overwritten in place, keeping its original spelling
// and position. Otherwise the value is appended.
void Key::SetValue(Units name, DWORD type, std::string data) {
    const int i = FindValueIndex(name);
    if (i >= 0) {
        Value& v = values_[static_cast<std::size_t>(i)];
        v.type = type;
        v.data = std::move(data);
        return;
    }
    values_.push_back(Value{std::move(name), type, std::move(data)});
    // A live index gets the new position directly. The index is first built when the count reaches
    // kValueIndexThreshold, so a key with 16 values is indexed and one with 15 is scanned.
    if (!value_index_.empty()) {
        value_index_.emplace(values_.back().name, values_.size() - 1);
    } else if (values_.size() >= kValueIndexThreshold) {
        RebuildValueIndex();
    }
}

bool Key::DeleteValue(UnitsView name) {
    const int i = FindValueIndex(name);
    if (i < 0) return false;
    values_.erase(values_.begin() + i);
    // Erasing shifts every later position down by one, so a live index is rebuilt from scratch.
    // The rebuild also drops the index when the count falls below the threshold.
    if (!value_index_.empty()) RebuildValueIndex();
    return true;
}

// Sets the tick count and derives the whole-second stamp from it. Example: kTicksAt1970 plus
// 25,000,000 ticks gives stamp 2, and the remainder is dropped.
void Key::Touch(std::uint64_t ticks) {
    modif = ticks;
    stamp = static_cast<std::uint32_t>((ticks - kTicksAt1970) / 10000000ull);
}

// A fresh hive with only a root key, stamped with the current time. Its single header option,
// #arch=win64, is written back by SerializeHive after the relative-to line.
Hive NewHive(std::string relative_to) {
    Hive h;
    h.relative_to = std::move(relative_to);
    h.header_options.push_back("#arch=win64");
    h.root->Touch(NowTicks());
    return h;
}

// ---------------------------------------------------------------- reading

namespace {

// The value of one hex digit of either case, or -1, which callers use as their stop signal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 character (or a lone byte) at text[*i] into out.
void AppendRawChar(std::string_view text, std::size_t* i, Units& out) {
    // ASCII passes through as one unit. Otherwise the lead byte sets the sequence length, clipped
    // at the end of the text, and Utf8ToUnits converts that slice; a stray continuation byte is
    // taken as a sequence of one.
    const unsigned char b = static_cast<unsigned char>(text[*i]);
    if (b < 0x80) {
        out.push_back(b);
        ++*i;
        return;
    }
    std::size_t len = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 1;
    len = std::min(len, text.size() - *i);
    out += Utf8ToUnits(text.substr(*i, len));
    *i += len;
}

// Parses a Wine-escaped string starting at text[pos] up to the unescaped
// `end` character. Returns the index just past `end`, or npos when the line
// ends first.
std::size_t ParseEscaped(std::string_view text, std::size_t pos, char end, Units& out) {
    // Escapes follow wineserver's rules: letter escapes, \x with up to four hex digits, up to
    // three octal digits, and a backslash before any other character keeps that character.
    std::size_t i = pos;
    while (i < text.size()) {
        const char c = text[i];
        // An unescaped end character finishes the string; an escaped one goes through the escape
        // handling below and does not end it.
        if (c == end) return i + 1;
        if (c != '\\') {
            // The fast path widens each ASCII byte to one unit. It stops before end, a backslash
            // or a non-ASCII byte, so each of those gets its own handling.
            if (static_cast<unsigned char>(c) < 0x80) {
                // Copy the whole run of plain characters at once.
                std::size_t j = i + 1;
                while (j < text.size() && text[j] != end && text[j] != '\\' &&
                       static_cast<unsigned char>(text[j]) < 0x80) {
                    ++j;
                }
                const std::size_t old = out.size();
                out.resize(old + (j - i));
                for (std::size_t k = i; k < j; ++k) out[old + (k - i)] = static_cast<char16_t>(text[k]);
                i = j;
            } else {
                AppendRawChar(text, &i, out);
            }
            continue;
        }
        // A backslash as the last character leaves the string unterminated, which callers report
        // as malformed.
        if (++i >= text.size()) return std::string_view::npos;
        const char e = text[i];
        switch (e) {
            case 'a': out.push_back(7); ++i; break;
            case 'b': out.push_back(8); ++i; break;
            case 'e': out.push_back(27); ++i; break;
            case 'f': out.push_back(12); ++i; break;
            case 'n': out.push_back(10); ++i; break;
            case 'r': out.push_back(13); ++i; break;
            case 't': out.push_back(9); ++i; break;
            case 'v': out.push_back(11); ++i; break;
            case 'x': {
                ++i;
                unsigned v = 0;
                int n = 0;
                // At most four hex digits, enough for one UTF-16 unit: "\x41B" gives the single
                // unit 0x41B, while "\x0041B" gives 'A' followed by 'B'. DumpUnits pads to four
                // digits for exactly this reason.
                while (n < 4 && i < text.size() && HexDigit(text[i]) >= 0) {
                    v = v * 16 + static_cast<unsigned>(HexDigit(text[i]));
                    ++i;
                    ++n;
                }
                // A \x followed by no hex digit yields a plain 'x'.
                out.push_back(n == 0 ? u'x' : static_cast<char16_t>(v));
                break;
            }
            // i still points at the first digit, so the loop reads it. At most three digits are
            // taken: "\0123" is unit 012 (ten) followed by '3'.
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                unsigned v = 0;
                int n = 0;
                while (n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                    v = v * 8 + static_cast<unsigned>(text[i] - '0');
                    ++i;
                    ++n;
                }
                out.push_back(static_cast<char16_t>(v));
                break;
            }
            // Any other escaped character stands for itself, so \\, \" and \[ decode to the
            // character after the backslash.
            default:
                if (static_cast<unsigned char>(e) < 0x80) {
                    out.push_back(static_cast<char16_t>(e));
                    ++i;
                } else {
                    AppendRawChar(text, &i, out);
                }
        }
    }
    return std::string_view::npos;
}

// Little-endian UTF-16 bytes, two per unit, which is the layout string data has in a Value.
std::string UnitsToLe(UnitsView u) {
    std::string out(u.size() * 2, '\0');
    for (std::size_t i = 0; i < u.size(); ++i) {
        out[2 * i] = static_cast<char>(u[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(u[i] >> 8);
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i;
}

// Reads hex digits starting at *i and leaves *i after the last one. Fails when there are no digits
// or more than max_digits, so "dword:123456789" is rejected rather than truncated.
bool ParseHexNumber(std::string_view s, std::size_t* i, std::uint64_t* out, int max_digits) {
    std::uint64_t v = 0;
    int n = 0;
    while (*i < s.size() && HexDigit(s[*i]) >= 0) {
        if (++n > max_digits) return false;
        v = v * 16 + static_cast<unsigned>(HexDigit(s[*i]));
        ++*i;
    }
    *out = v;
    return n > 0;
}

// A single forward pass over the text, one line at a time. A key header makes a key current, and
// value lines and option lines apply to that key. Lines before the first header form the hive
// header. Each problem goes to diag with its file and line, and parsing goes on with the next
// line.
class HiveParser {
public:
    HiveParser(std::string_view text, const std::string& file, Hive* hive, const DiagnosticFn& diag)
        : text_(text), file_(file), hive_(hive), diag_(diag) {}

    void Run() {
        std::string_view line;
        // The first line must be the exact signature. An empty text is an empty hive with no
        // report; any other mismatch is reported and nothing is parsed.
        if (!NextLine(&line) || line != "WINE REGISTRY Version 2") {
            if (!text_.empty()) Report("not a Wine registry file (missing \"WINE REGISTRY Version 2\")");
            return;
        }
        bool in_header = true;
        while (NextLine(&line)) {
            if (line.empty()) continue;
            const char c = line[0];
            if (c == '[') {
                in_header = false;
                StartKey(line);
            } else if (c == '"' || c == '@') {
                // A value before any header, or after a header that failed, has no key to go to.
                // After a failed header it is dropped without a second report.
                if (in_header || current_ == nullptr) {
                    if (!skipping_) Report("value outside of a key");
                    continue;
                }
                ParseValue(line);
            } else if (c == ';' || c == '#') {
                // In the header, the first relative-to comment sets relative_to unless the hive
                // already has one. Every other header comment is kept verbatim for SerializeHive
                // to write back.
                if (in_header) {
                    static constexpr std::string_view kRel = ";; All keys relative to ";
                    if (line.substr(0, kRel.size()) == kRel && hive_->relative_to.empty()) {
                        hive_->relative_to = std::string(line.substr(kRel.size()));
                    } else {
                        hive_->header_options.emplace_back(line);
                    }
                } else if (current_ != nullptr) {
                    // Comment lines with no current key, as after a failed header, are dropped.
                    KeyOption(line);
                }
            } else {
                Report("unrecognised line");
            }
        }
    }

private:
    // Lines end at \n, and a \r before it is removed, so CRLF files parse alike; a final line
    // without \n still counts. line_no_ is the 1-based number of the line just returned.
    bool NextLine(std::string_view* line) {
        if (pos_ >= text_.size()) return false;
        const char* start = text_.data() + pos_;
        const void* nl = std::memchr(start, '\n', text_.size() - pos_);
        std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                             : text_.size() - pos_;
        pos_ += len + (nl ? 1 : 0);
        ++line_no_;
        if (len > 0 && start[len - 1] == '\r') --len;
        *line = std::string_view(start, len);
        return true;
    }

    // Prefixes file:line, using the line NextLine returned last; for a continued hex value that is
    // the continuation line.
    void Report(const std::string& what) {
        if (diag_) diag_(file_ + ":" + std::to_string(line_no_) + ": " + what);
    }

    // Parses "[path] stamp". On any error current_ stays null and skipping_ stays set, so the
    // key's values and options are dropped until the next header.
    void StartKey(std::string_view line) {
        current_ = nullptr;
        skipping_ = true;
        Units path;
        // Escapes in the path are decoded, so the file's two-backslash separator becomes the
        // single backslash that is split on below.
        const std::size_t after = ParseEscaped(line, 1, ']', path);
        if (after == std::string_view::npos) {
            Report("malformed key header (no closing ']')");
            return;
        }
        // Split on the separators; an empty component is not a key name.
        std::vector<Units> parts;
        // An empty path, "[]", names the root itself.
        if (!path.empty()) {
            std::size_t start = 0;
            while (true) {
                const std::size_t sep = path.find(u'\\', start);
                const std::size_t end = sep == Units::npos ? path.size() : sep;
                // Catches a leading, trailing or doubled separator.
                if (end == start) {
                    Report("malformed key header (empty key name in path)");
                    return;
                }
                parts.emplace_back(path.substr(start, end - start));
                if (sep == Units::npos) break;
                start = sep + 1;
            }
        }
        // The stamp is in decimal seconds and may be absent, which leaves 0. Reading stops at the
        // first digit that takes the value past 32 bits, and that case is reported.
        std::size_t i = SkipBlanks(line, after);
        std::uint32_t stamp = 0;
        bool have_stamp = false;
        std::uint64_t v = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            v = v * 10 + static_cast<unsigned>(line[i] - '0');
            if (v > 0xFFFFFFFFull) break;
            have_stamp = true;
            ++i;
        }
        if (SkipBlanks(line, i) != line.size() || v > 0xFFFFFFFFull) {
            Report("malformed key header (bad time stamp)");
            return;
        }
        stamp = static_cast<std::uint32_t>(v);

        // Reuse the path of the previous header: files list keys depth first,
        // so usually only the last component is new.
        std::size_t common = 0;
        // Example: after [A\\B\\C], a header [A\\B\\D] keeps A and B from stack_ and looks up only
        // D. The comparison is case-blind, matching how subkeys are found.
        while (common < parts.size() && common < stack_.size() &&
               NameEquals(parts[common], stack_[common]->name)) {
            ++common;
        }
        stack_.resize(common);
        Key* k = common == 0 ? hive_->root.get() : stack_.back();
        for (std::size_t p = common; p < parts.size(); ++p) {
            // The raw name is looked up before adding, so a key repeated in the file, in any case,
            // is merged rather than duplicated; key_count grows only for new keys.
            Key* c = k->FindSubkeyByName(parts[p]);
            if (c == nullptr) {
                c = k->AddSubkey(std::move(parts[p]));
                ++hive_->key_count;
            }
            k = c;
            stack_.push_back(k);
        }
        // A repeated header resets the key's stamp, modification time and extra lines but keeps
        // its values and subkeys. modif starts from the whole-second stamp, and a later #time line
        // replaces it with the exact ticks.
        k->stamp = have_stamp ? stamp : 0;
        k->modif = kTicksAt1970 + std::uint64_t(k->stamp) * 10000000ull;
        k->extra_lines.clear();
        current_ = k;
        skipping_ = false;
    }

    // #time takes up to 16 hex digits, the full 64 bits, with nothing after them. #link and #class
    // set their fields, and any other comment line is kept verbatim in extra_lines for SaveKey.
    void KeyOption(std::string_view line) {
        if (line.substr(0, 6) == "#time=") {
            std::size_t i = 6;
            std::uint64_t t = 0;
            if (!ParseHexNumber(line, &i, &t, 16) || i != line.size()) {
                Report("malformed #time line");
                return;
            }
            current_->modif = t;
        } else if (line == "#link") {
            current_->link = true;
        } else if (line.substr(0, 8) == "#class=\"") {
            Units cls;
            const std::size_t end = ParseEscaped(line, 8, '"', cls);
            // The class string must end the line exactly, with no trailing blanks.
            if (end == std::string_view::npos || end != line.size()) {
                Report("malformed #class line");
                return;
            }
            current_->has_class = true;
            current_->klass = std::move(cls);
        } else {
            current_->extra_lines.emplace_back(line);
        }
    }

    // Reads "name"=data, or @=data for the unnamed value, which gets an empty name. A quoted
    // string or str:"..." is type 1, and str(t):"..." carries a hex type. dword: is type 4, hex:
    // is type 3, and hex(t): carries a hex type. Any other form is reported and the value dropped.
    void ParseValue(std::string_view first_line) {
        Units name;
        std::size_t i;
        if (first_line[0] == '@') {
            i = 1;
        } else {
            i = ParseEscaped(first_line, 1, '"', name);
            if (i == std::string_view::npos) {
                Report("malformed value name (no closing quote)");
                return;
            }
        }
        i = SkipBlanks(first_line, i);
        if (i >= first_line.size() || first_line[i] != '=') {
            Report("malformed value (no '=' after the name)");
            return;
        }
        i = SkipBlanks(first_line, i + 1);
        std::string_view rest = first_line.substr(i);

        DWORD type = 0;
        std::string data;
        auto string_value = [&](std::size_t quote_at) -> bool {
            Units s;
            const std::size_t end = ParseEscaped(rest, quote_at + 1, '"', s);
            if (end == std::string_view::npos || SkipBlanks(rest, end) != rest.size()) {
                Report("malformed string value");
                return false;
            }
            // The terminator is stored as part of the data, as DumpValue requires before it writes
            // data back as text, so "ab" becomes six bytes.
            s.push_back(u'\0');
            data = UnitsToLe(s);
            return true;
        };
        if (!rest.empty() && rest[0] == '"') {
            type = 1;
            if (!string_value(0)) return;
        } else if (rest.substr(0, 4) == "str:" && rest.size() > 4 && rest[4] == '"') {
            type = 1;
            if (!string_value(4)) return;
        } else if (rest.substr(0, 4) == "str(") {
            std::size_t j = 4;
            std::uint64_t t = 0;
            // j is left at the ')', so j + 2 is the opening quote that string_value starts after.
            if (!ParseHexNumber(rest, &j, &t, 8) || rest.substr(j, 3) != "):\"") {
                Report("malformed string value type");
                return;
            }
            type = static_cast<DWORD>(t);
            if (!string_value(j + 2)) return;
        } else if (rest.substr(0, 6) == "dword:") {
            std::size_t j = 6;
            std::uint64_t v = 0;
            if (!ParseHexNumber(rest, &j, &v, 8) || SkipBlanks(rest, j) != rest.size()) {
                Report("malformed dword value");
                return;
            }
            type = 4;
            // Stored little-endian: dword:00000102 gives the bytes 02 01 00 00.
            const auto d = static_cast<std::uint32_t>(v);
            data.resize(4);
            for (int b = 0; b < 4; ++b) data[static_cast<std::size_t>(b)] = static_cast<char>(d >> (8 * b));
        } else if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
            std::size_t j = 4;
            type = 3;
            // rest[3] tells the two prefixes apart: ':' for plain hex, or '(' for a typed form
            // whose hex type is read next.
            if (rest[3] == '(') {
                std::uint64_t t = 0;
                if (!ParseHexNumber(rest, &j, &t, 8) || rest.substr(j, 2) != "):") {
                    Report("malformed hex value type");
                    return;
                }
                type = static_cast<DWORD>(t);
                j += 2;
            }
            // An empty list after the colon is valid and gives empty data.
            if (!ParseHexBytes(rest.substr(j), &data)) return;
        } else {
            Report("unknown value data format");
            return;
        }
        // SetValue replaces an earlier value of the same name, so within a key the last occurrence
        // in the file wins.
        current_->SetValue(std::move(name), type, std::move(data));
    }

    // Comma-separated byte pairs; a trailing backslash continues the list on
    // the next line.
    bool ParseHexBytes(std::string_view s, std::string* out) {
        // Continuation lines are pulled through NextLine, so the parser's position and line number
        // move past them. start_line lets the report name the line where the value began.
        const std::size_t start_line = line_no_;
        std::size_t i = 0;
        while (true) {
            i = SkipBlanks(s, i);
            if (i >= s.size()) return true;
            // A backslash counts as a continuation only when nothing but blanks follows it on the
            // line.
            if (s[i] == '\\' && SkipBlanks(s, i + 1) == s.size()) {
                std::string_view next;
                if (!NextLine(&next)) {
                    Report("hex data continues past the end of the file");
                    return false;
                }
                s = next;
                i = 0;
                continue;
            }
            const int hi = HexDigit(s[i]);
            // Each byte is exactly two digits, so a lone digit at the end of a line fails.
            const int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
                Report("malformed hex data" +
                       (line_no_ != start_line ? " (value starts on line " + std::to_string(start_line) + ")"
                                               : std::string()));
                return false;
            }
            out->push_back(static_cast<char>(hi * 16 + lo));
            i = SkipBlanks(s, i + 2);
            // A byte is followed by a comma, the end of the line, or a continuation backslash. A
            // comma may also end a line, since the writer's wrap puts a comma and then a backslash
            // at each line end.
            if (i < s.size() && s[i] == ',') ++i;
            else if (i < s.size() && s[i] != '\\') {
                Report("malformed hex data");
                return false;
            }
        }
    }

    std::string_view text_;
    const std::string& file_;
    Hive* hive_;
    const DiagnosticFn& diag_;
    std::size_t pos_ = 0;
    std::size_t line_no_ = 0;
    Key* current_ = nullptr;
    bool skipping_ = false;  // after a bad header: its values are dropped quietly
    std::vector<Key*> stack_;  // the keys of the previous header's path
};

}  // namespace

// Adds to *out rather than clearing it, so keys already in the hive are merged with those in the
// file; diag may be empty.
void ParseHive(std::string_view text, const std::string& file_name, Hive* out,
               const DiagnosticFn& diag) {
    HiveParser(text, file_name, out, diag).Run();
}

// Decodes a whole escaped text with ParseEscaped's rules.
Units UnescapeWine(std::string_view text) {
    Units out;
    std::string with_end(text);
    with_end.push_back('\n');  // a terminator that cannot appear in `text`'s escapes
    ParseEscaped(with_end, 0, '\n', out);
    return out;
}

// ---------------------------------------------------------------- writing

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsAsciiHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Escapes UTF-16 text as wineserver does; returns the number of characters
// written. A final NUL unit is the string's terminator and is not written.
std::size_t DumpUnits(std::string& out, const char16_t* s, std::size_t len, char esc1, char esc2) {
    // kEscapes gives each control code its letter escape. A '.' entry means there is none, and the
    // code is written in octal instead.
    static constexpr char kEscapes[33] = ".......abtnvfr.............e....";
    const std::size_t before = out.size();
    char buf[16];
    for (; len; ++s, --len) {
        const char16_t c = *s;
        if (c > 127) {
            // Pads to four digits only when the next character is a hex digit, which the reader
            // would otherwise take into the same escape.
            const bool pad = len > 1 && s[1] < 128 && IsAsciiHexDigit(s[1]);
            const int n = std::snprintf(buf, sizeof buf, pad ? "\\x%04x" : "\\x%x", unsigned(c));
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (c < 32) {
            // Only a NUL in the last position is dropped; an embedded NUL is written as an octal
            // escape.
            if (c == 0 && len == 1) continue;
            if (kEscapes[c] != '.') {
                out.push_back('\\');
                out.push_back(kEscapes[c]);
            } else {
                // Octal is padded to three digits when a digit 0 to 7 follows, so the reader stops
                // at the right place.
                const bool pad = len > 1 && s[1] >= u'0' && s[1] <= u'7';
                const int n = std::snprintf(buf, sizeof buf, pad ? "\\%03o" : "\\%o", unsigned(c));
                out.append(buf, static_cast<std::size_t>(n));
            }
            continue;
        }
        // A backslash is always escaped. esc1 and esc2 add the delimiters of the context: quotes
        // for strings, brackets for key paths.
        if (c == u'\\' || c == static_cast<char16_t>(esc1) || c == static_cast<char16_t>(esc2))
            out.push_back('\\');
        out.push_back(static_cast<char>(c));
    }
    return out.size() - before;
}

// The high half is written without leading zeros and the low half always with eight digits, so the
// full value round-trips. Example: 0x10000000A is written as #time=10000000a.
void AppendTimeLine(std::string& out, std::uint64_t modif) {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "#time=%x%08x\n", unsigned(modif >> 32),
                                unsigned(modif & 0xFFFFFFFFu));
    out.append(buf, static_cast<std::size_t>(n));
}

// count tracks the line length for the 76-column wrap of hex data, starting with the name and the
// "=".
void DumpValue(std::string& out, const Value& v) {
    std::size_t count;
    if (!v.name.empty()) {
        out.push_back('"');
        count = 1 + DumpUnits(out, v.name.data(), v.name.size(), '"', '"');
        out += "\"=";
        count += 2;
    } else {
        out += "@=";
        count = 2;
    }
    const std::string& d = v.data;
    switch (v.type) {
        case 1: case 2: case 7: {
            // Only a whole, NUL-terminated UTF-16 string is written as text.
            if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) break;
            if (v.type != 1) {
                out += "str(";
                // A single digit is enough, because only types 2 and 7 reach this line.
                out.push_back(static_cast<char>('0' + v.type));
                out += "):";
            }
            Units u(d.size() / 2, u'\0');
            for (std::size_t i = 0; i < u.size(); ++i) {
                u[i] = static_cast<char16_t>(static_cast<unsigned char>(d[2 * i]) |
                                             (static_cast<unsigned char>(d[2 * i + 1]) << 8));
            }
            out.push_back('"');
            DumpUnits(out, u.data(), u.size(), '"', '"');
            out += "\"\n";
            return;
        }
        case 4: {
            if (d.size() != 4) break;
            std::uint32_t dw = 0;
            // Reassembles the little-endian bytes. A type-4 value whose data is not four bytes is
            // written as hex(4) instead.
            for (int b = 3; b >= 0; --b) dw = (dw << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(b)]);
            char buf[24];
            const int n = std::snprintf(buf, sizeof buf, "dword:%08x\n", unsigned(dw));
            out.append(buf, static_cast<std::size_t>(n));
            return;
        }
        default:
            break;
    }
    // Type 3 uses the short hex: prefix. Other types write their number in hex, as in hex(7): or
    // hex(b):.
    if (v.type == 3) {
        out += "hex:";
        count += 4;
    } else {
        char buf[24];
        const int n = std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        out.append(buf, static_cast<std::size_t>(n));
        count += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < d.size(); ++i) {
        const auto b = static_cast<unsigned char>(d[i]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        count += 2;
        if (i + 1 < d.size()) {
            out.push_back(',');
            // Wraps after a comma once count passes 76. The continuation line starts with two
            // blanks, and count restarts from those. The last byte has no comma after it, so it
            // never triggers a wrap.
            if (++count > 76) {
                out += "\\\n  ";
                count = 2;
            }
        }
    }
    out.push_back('\n');
}

// Depth first over the sorted subkeys. Each key's path is built in the shared path buffer and
// trimmed back after each child, so no path is copied per key.
void SaveKey(std::string& out, const Key& key, std::string& path) {
    // A key is written when something would be lost otherwise; a key with
    // only sub-keys comes back from its sub-keys' paths.
    if (!key.values().empty() || key.subkeys().empty() || key.has_class || key.link ||
        !key.extra_lines.empty()) {
        out += "\n[";
        out += path;
        out += "] ";
        // The stamp is written in decimal seconds, followed by the exact ticks on a #time line;
        // the parser restores both.
        out += std::to_string(key.stamp);
        out.push_back('\n');
        AppendTimeLine(out, key.modif);
        if (key.has_class) {
            out += "#class=\"";
            DumpUnits(out, key.klass.data(), key.klass.size(), '"', '"');
            out += "\"\n";
        }
        if (key.link) out += "#link\n";
        for (const std::string& o : key.extra_lines) {
            out += o;
            out.push_back('\n');
        }
        for (const Value& v : key.values()) DumpValue(out, v);
    }
    const std::size_t base = path.size();
    for (const auto& sub : key.subkeys()) {
        // The root has an empty path, so its children start without a separator; deeper names are
        // joined with the file's two-backslash separator.
        if (base != 0) path += "\\\\";
        // Names are escaped with '[' and ']' as delimiters, so a bracket inside a name cannot end
        // the header.
        DumpUnits(path, sub->name.data(), sub->name.size(), '[', ']');
        SaveKey(out, *sub, path);
        path.resize(base);
    }
}

}  // namespace

// Writes the signature, the relative-to line and, after a blank line, any header options, then
// every key in SaveKey's order. The root itself appears as "[]" only when SaveKey's test selects
// it.
std::string SerializeHive(const Hive& hive) {
    std::string out;
    // Reserves an estimate of 160 bytes per key, so large hives do not grow the string many times.
    out.reserve(64 + hive.key_count * 160);
    out += "WINE REGISTRY Version 2\n;; All keys relative to ";
    out += hive.relative_to;
    out.push_back('\n');
    if (!hive.header_options.empty()) out.push_back('\n');
    for (const std::string& o : hive.header_options) {
        out += o;
        out.push_back('\n');
    }
    std::string path;
    SaveKey(out, *hive.root, path);
    return out;
}

}  // namespace platform::hive
