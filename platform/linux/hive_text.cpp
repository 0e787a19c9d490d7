// Name folding and the UTF-8 <-> UTF-16 conversions of the registry layer.
#include <chrono>

#include "platform/linux/hive_file.h"

namespace platform::hive {

char16_t FoldUnit(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if (c < 0x100) {
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
        return c;
    }
    if (c < 0x180) {
        // Latin Extended-A pairs upper/lower on even/odd, with the parity
        // flipping in 0x139..0x148 and 0x179..0x17E; U+0130 (dotted I) and
        // U+0138 (kra) have no simple partner here.
        if ((c >= 0x100 && c <= 0x137 && c != 0x130 && c != 0x131) || (c >= 0x14A && c <= 0x177))
            return static_cast<char16_t>(c | 1u);
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1u) ? static_cast<char16_t>(c + 1) : c;
        if (c == 0x178) return 0xFF;
        if (c == 0x17F) return u's';
        return c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
    if (c == 0x3C2) return 0x3C3;
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    // Cyrillic supplement pairs upper/lower on even/odd.
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
        return static_cast<char16_t>(c | 1u);
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);
    return c;
}

Units Fold(UnitsView s) {
    Units out(s.size(), u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = FoldUnit(s[i]);
    return out;
}

namespace {

inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at p (1..4), or 0 when the lead byte at p does
// not start one. Accepts the 3-byte forms of lone surrogates that
// UnitsToUtf8 produces, except those standing for escaped bytes.
std::size_t ValidSequence(const unsigned char* p, std::size_t left, char32_t* cp) {
    const unsigned char b0 = p[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !IsCont(p[1])) return 0;
        *cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !IsCont(p[1]) || !IsCont(p[2])) return 0;
        if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (c >= 0xDC80 && c <= 0xDCFF) return 0;  // reserved for escaped bytes
        if (c >= 0xD800 && c <= 0xDBFF && left >= 6 && p[3] == 0xED && p[4] >= 0xB0 &&
            p[4] <= 0xBF && IsCont(p[5])) {
            return 0;  // a pair written as two halves is not ours: keep the bytes
        }
        *cp = c;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !IsCont(p[1]) || !IsCont(p[2]) || !IsCont(p[3])) return 0;
        if (b0 == 0xF0 && p[1] < 0x90) return 0;
        if (b0 == 0xF4 && p[1] > 0x8F) return 0;
        *cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
              (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

void AppendUtf8(std::string& out, const char16_t* u, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));  // an escaped byte
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

// Bytes AppendUtf8 writes for these units.
std::size_t Utf8Bytes(const char16_t* u, std::size_t n) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            size += 4;
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            size += 1;
        } else {
            size += 3;
        }
    }
    return size;
}

// UTF-16LE bytes as units (an odd trailing byte is left out), into a buffer
// each thread keeps for the read path.
const Units& LeUnits(std::string_view le) {
    thread_local Units units;
    units.resize(le.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(le[2 * i]) |
                                         (static_cast<unsigned char>(le[2 * i + 1]) << 8));
    }
    return units;
}

// The unit that stands for the odd trailing byte of UTF-16LE data.
char16_t OddByteUnit(std::string_view le) {
    return static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(le.back()));
}

}  // namespace

Units Utf8ToUnits(std::string_view bytes) {
    Units out;
    Utf8ToUnitsInto(bytes, out);
    return out;
}

void Utf8ToUnitsInto(std::string_view bytes, Units& out) {
    out.clear();
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.push_back(p[i++]);
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = ValidSequence(p + i, n - i, &cp);
        if (len == 0) {
            out.push_back(static_cast<char16_t>(0xDC00 + p[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
}

std::string UnitsToUtf8(UnitsView units) {
    std::string out;
    out.reserve(units.size());
    AppendUtf8(out, units.data(), units.size());
    return out;
}

void AppendUnitsUtf8(std::string& out, UnitsView units) { AppendUtf8(out, units.data(), units.size()); }

std::size_t Utf8Size(UnitsView units) { return Utf8Bytes(units.data(), units.size()); }

std::string Utf16LeToUtf8(std::string_view le) {
    std::string out;
    AppendUtf16LeUtf8(out, le);
    return out;
}

void AppendUtf16LeUtf8(std::string& out, std::string_view le) {
    const Units& units = LeUnits(le);
    AppendUtf8(out, units.data(), units.size());
    if (le.size() % 2 != 0) {
        // Keep the odd byte visible rather than dropping it silently; it is
        // converted on its own so it never pairs with a unit before it.
        const char16_t esc = OddByteUnit(le);
        AppendUtf8(out, &esc, 1);
    }
}

std::size_t Utf16LeUtf8Size(std::string_view le) {
    const Units& units = LeUnits(le);
    std::size_t size = Utf8Bytes(units.data(), units.size());
    if (le.size() % 2 != 0) {
        const char16_t esc = OddByteUnit(le);
        size += Utf8Bytes(&esc, 1);
    }
    return size;
}

std::string Utf8ToUtf16Le(std::string_view bytes) {
    const Units units = Utf8ToUnits(bytes);
    std::string out(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        out[2 * i] = static_cast<char>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return out;
}

std::uint64_t NowTicks() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return kTicksAt1970 + static_cast<std::uint64_t>(ticks);
}

}  // namespace platform::hive
