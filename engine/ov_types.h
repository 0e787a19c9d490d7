// The small platform types the engine's operations are written with: an owned
// text string, a calendar time with one-second resolution, a directory-listing
// cursor and an open registry key. They are thin types over the platform layer
// so that the engine reads like the design it follows.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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
class CTime {
public:
    CTime() = default;
    explicit CTime(std::int64_t seconds) : seconds_(seconds) {}

    static CTime GetCurrentTime() { return CTime(static_cast<std::int64_t>(std::time(nullptr))); }
    std::int64_t GetTime() const { return seconds_; }
    // strftime pattern, local time. An unrepresentable time formats as "".
    CString Format(const char* pattern) const;

    friend bool operator==(const CTime& a, const CTime& b) { return a.seconds_ == b.seconds_; }
    friend bool operator!=(const CTime& a, const CTime& b) { return a.seconds_ != b.seconds_; }

private:
    std::int64_t seconds_ = 0;
};

// A directory-listing cursor (find-first / find-next).
using CFileFind = platform::FileFind;
