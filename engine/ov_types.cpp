// CString and CTime helpers.
#include "engine/ov_types.h"

#include <cctype>
#include <ctime>

void CString::MakeUpper() {
    // Names are compared upper-cased byte by byte, as the single-byte design
    // did; bytes of multi-byte UTF-8 characters are left as they are.
    for (char& c : *this) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) c = static_cast<char>(std::toupper(u));
    }
}

void CString::TrimLeft() {
    size_type n = 0;
    while (n < size() && std::isspace(static_cast<unsigned char>((*this)[n]))) ++n;
    erase(0, n);
}

void CString::TrimRight() {
    size_type n = size();
    while (n > 0 && std::isspace(static_cast<unsigned char>((*this)[n - 1]))) --n;
    erase(n);
}

CString CTime::Format(const char* pattern) const {
    const std::time_t t = static_cast<std::time_t>(seconds_);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return CString();
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return CString(buffer, n);
}
