// The small platform types the engine's operations are written with: an owned
// text string and a compact one, a calendar time with one-second resolution, a directory-listing
// cursor and an open registry key. They are thin types over the platform layer
// so that the engine reads like the design it follows.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/registry.h"

// An owned, growable text string. It is a std::string with the few MFC-style
// helpers the engine uses, so that it converts freely to and from std::string.
class CString : public std::string {
public:
    using std::string::string;
    CString() = default;
    CString(const std::string& s) : std::string(s) {}
    CString(std::string&& s) : std::string(std::move(s)) {}
    CString(std::string_view s) : std::string(s) {}

    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }
    operator const char*() const { return c_str(); }
    // Index of the last occurrence of c, or -1.
    int ReverseFind(char c) const {
        const size_type at = rfind(c);
        return at == npos ? -1 : static_cast<int>(at);
    }
    int Find(char c, int start = 0) const {
        if (start < 0 || static_cast<size_type>(start) > size()) return -1;
        const size_type at = find(c, static_cast<size_type>(start));
        return at == npos ? -1 : static_cast<int>(at);
    }
    CString Left(int count) const {
        if (count <= 0) return CString();
        return CString(substr(0, static_cast<size_type>(count)));
    }
    CString Mid(int first) const {
        if (first < 0) first = 0;
        if (static_cast<size_type>(first) >= size()) return CString();
        return CString(substr(static_cast<size_type>(first)));
    }
    CString Mid(int first, int count) const {
        if (first < 0) first = 0;
        if (count <= 0 || static_cast<size_type>(first) >= size()) return CString();
        return CString(substr(static_cast<size_type>(first), static_cast<size_type>(count)));
    }
    void MakeUpper();
    void TrimLeft();
    void TrimRight();
};

// A calendar time held as seconds since 1970 (UTC), formatted in local time.
//
// The seconds are kept in 32 bits: every store keeps times in 32 bits, and a
// state of a file holds four of them, so the wider type would only cost memory
// on trees of millions of items. A time outside the 32-bit range (before
// December 1901 or after January 2038) is clamped to the nearest end of it when
// constructed; clamping in one place also means a time compares the same before
// and after a store round trip, which a wrapping cast at the store would break.
class CTime {
public:
    CTime() = default;
    explicit CTime(std::int64_t seconds) : seconds_(Clamp(seconds)) {}

    static CTime GetCurrentTime() { return CTime(static_cast<std::int64_t>(std::time(nullptr))); }
    std::int64_t GetTime() const { return seconds_; }
    // strftime pattern, local time. An unrepresentable time formats as "".
    CString Format(const char* pattern) const;

    friend bool operator==(const CTime& a, const CTime& b) { return a.seconds_ == b.seconds_; }
    friend bool operator!=(const CTime& a, const CTime& b) { return a.seconds_ != b.seconds_; }

private:
    static std::int32_t Clamp(std::int64_t seconds) {
        if (seconds < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
        if (seconds > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(seconds);
    }

    std::int32_t seconds_ = 0;
};

// An owned text of a fixed Size (8 or 16 bytes), for texts held once per item
// of the forest, where a std::string would cost 32 bytes each: a state's
// version (ShortText) and an item's name (NameText). Up to Size - 1 bytes live
// in place; a longer text is one exact-size heap block. The text ends at its
// first NUL, as in the stores that hold it.
//
// Representation (little-endian): in place, the bytes are the text and its
// terminator, so the last byte is always 0. On the heap, the first 8 bytes are
// the block's address and the top bit of the last byte is set; with Size 8 the
// two overlap, which works because a user-space address never has its top bit
// set.
template <std::size_t Size>
class CompactText {
public:
    CompactText() = default;
    CompactText(const char* text) { assign(text != nullptr ? std::string_view(text) : std::string_view()); }
    CompactText(std::string_view text) { assign(text); }
    CompactText(const std::string& text) { assign(std::string_view(text)); }
    CompactText(const CompactText& other) { assign(other.view()); }
    CompactText(CompactText&& other) noexcept { take(other); }
    ~CompactText() { release(); }

    CompactText& operator=(const CompactText& other) {
        if (this != &other) {
            // Built aside first: `other` may be this text's own heap block.
            CompactText copy(other);
            swap(copy);
        }
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    CompactText& operator=(const char* text) { return *this = CompactText(text); }
    CompactText& operator=(std::string_view text) { return *this = CompactText(text); }
    CompactText& operator=(const std::string& text) { return *this = CompactText(text); }

    const char* c_str() const { return onHeap() ? heapBlock() : bytes_; }
    std::size_t size() const { return std::char_traits<char>::length(c_str()); }
    bool empty() const { return c_str()[0] == '\0'; }
    std::string_view view() const { return std::string_view(c_str()); }
    operator std::string_view() const { return view(); }
    void swap(CompactText& other) noexcept { std::swap(bytes_, other.bytes_); }

    friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
    friend bool operator==(const CompactText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CompactText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const CompactText& a, const char* b) { return a.view() == std::string_view(b); }
    // Streams as its text (for logs and test messages) without this header
    // pulling in the stream library.
    template <class Stream>
        requires requires(Stream& out, std::string_view text) { out << text; }
    friend Stream& operator<<(Stream& out, const CompactText& t) {
        out << t.view();
        return out;
    }

private:
    static_assert(Size == 8 || Size == 16);
    static_assert(std::endian::native == std::endian::little, "the heap form is marked in the last byte");
    static constexpr std::uint64_t kHeapBit = std::uint64_t{1} << 63;
    static constexpr unsigned char kHeapMark = 0x80;

    bool onHeap() const { return (static_cast<unsigned char>(bytes_[Size - 1]) & kHeapMark) != 0; }
    char* heapBlock() const {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes_, sizeof word);
        return reinterpret_cast<char*>(static_cast<std::uintptr_t>(word & ~kHeapBit));
    }
    void take(CompactText& other) {
        std::memcpy(bytes_, other.bytes_, Size);
        std::memset(other.bytes_, 0, Size);
    }
    void release() {
        if (onHeap()) delete[] heapBlock();
        std::memset(bytes_, 0, Size);
    }
    // Sets the text of an empty object.
    void assign(std::string_view text) {
        text = text.substr(0, std::min(text.size(), text.find('\0')));
        if (text.size() < Size) {
            if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
            return;
        }
        char* block = new char[text.size() + 1];
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
        assert((address & kHeapBit) == 0);
        std::memcpy(bytes_, &address, sizeof address);
        bytes_[Size - 1] = static_cast<char>(static_cast<unsigned char>(bytes_[Size - 1]) | kHeapMark);
    }

    alignas(8) char bytes_[Size] = {};
};

using ShortText = CompactText<8>;
using NameText = CompactText<16>;
static_assert(sizeof(ShortText) == 8 && sizeof(NameText) == 16);

// A directory-listing cursor (find-first / find-next).
using CFileFind = platform::FileFind;
