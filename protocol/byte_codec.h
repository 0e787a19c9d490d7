// Little-endian fixed-width encoding, shared by every binary format of the
// system: the store files, the machine description and the wire messages.
//
// ByteWriter fills a record of known size: fields are put at their offsets, and
// everything not put stays zero (the formats demand zeroed unused bytes).
// ByteReader walks a byte range and never reads past it: every get checks what
// is left, and once a get fails the reader stays failed, so a caller can read a
// whole record and test ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline void PutU64(std::uint8_t* p, std::uint64_t v) {
    PutU32(p, static_cast<std::uint32_t>(v));
    PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint64_t GetU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(GetU32(p)) | (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}

// Length of the longest prefix of `text` that has at most `maxBytes` bytes and
// does not end inside a UTF-8 sequence. Stored names are cut with it, so a
// stored name is always valid UTF-8 when the original was.
inline std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t n = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// A fixed-size record under construction; unused bytes are zero.
class ByteWriter {
public:
    explicit ByteWriter(std::size_t size) : bytes_(size, 0) {}

    void u8(std::size_t at, std::uint8_t v) { bytes_.at(at) = v; }
    void u16(std::size_t at, std::uint16_t v) { PutU16(span(at, 2), v); }
    void u32(std::size_t at, std::uint32_t v) { PutU32(span(at, 4), v); }
    void i32(std::size_t at, std::int32_t v) { u32(at, static_cast<std::uint32_t>(v)); }
    void u64(std::size_t at, std::uint64_t v) { PutU64(span(at, 8), v); }
    void f64(std::size_t at, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(at, bits);
    }
    // A NUL-terminated text in a field of `field` bytes: at most field - 1 bytes
    // of it are kept, cut at a character boundary; the rest of the field is zero.
    void text(std::size_t at, std::size_t field, std::string_view s) {
        if (field == 0) return;
        const std::size_t n = Utf8PrefixLength(s, field - 1);
        std::uint8_t* p = span(at, field);
        std::memcpy(p, s.data(), n);
    }
    // Raw bytes at an offset.
    void bytes(std::size_t at, const void* data, std::size_t n) {
        if (n == 0) return;
        std::memcpy(span(at, n), data, n);
    }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& vector() const { return bytes_; }

private:
    std::uint8_t* span(std::size_t at, std::size_t n) {
        // Offsets come from the record layouts, never from input: a field outside
        // the record is a programming error, stopped before it writes anywhere.
        if (at > bytes_.size() || n > bytes_.size() - at) std::abort();
        return bytes_.data() + at;
    }

    std::vector<std::uint8_t> bytes_;
};

// Reads fields from a byte range that it never leaves.
class ByteReader {
public:
    ByteReader(const void* data, std::size_t size)
        : p_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return size_ - pos_; }
    std::size_t position() const { return pos_; }

    // Fields at fixed offsets of the range (record layouts); a field outside the
    // range fails the reader and yields zero.
    std::uint8_t u8At(std::size_t at) { return has(at, 1) ? p_[at] : fail8(); }
    std::uint32_t u32At(std::size_t at) { return has(at, 4) ? GetU32(p_ + at) : fail32(); }
    std::int32_t i32At(std::size_t at) { return static_cast<std::int32_t>(u32At(at)); }
    std::uint16_t u16At(std::size_t at) { return has(at, 2) ? GetU16(p_ + at) : static_cast<std::uint16_t>(fail32()); }
    std::uint64_t u64At(std::size_t at) { return has(at, 8) ? GetU64(p_ + at) : fail32(); }
    double f64At(std::size_t at) {
        const std::uint64_t bits = u64At(at);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // The text of a NUL-terminated field of `field` bytes. A field without a
    // terminator yields its first field - 1 bytes (the writer never stores more),
    // so an unterminated name can never run into the next field.
    std::string textAt(std::size_t at, std::size_t field) {
        if (field == 0 || !has(at, field)) {
            ok_ = ok_ && field == 0;
            return std::string();
        }
        const std::uint8_t* f = p_ + at;
        const void* nul = std::memchr(f, 0, field);
        const std::size_t n =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - f)
                           : field - 1;
        return std::string(reinterpret_cast<const char*>(f), n);
    }
    // True when the field has a terminator inside it.
    bool terminatedAt(std::size_t at, std::size_t field) {
        return has(at, field) && std::memchr(p_ + at, 0, field) != nullptr;
    }

    // Sequential reads from the current position.
    std::uint8_t u8() { return advance(1) ? p_[pos_ - 1] : fail8(); }
    std::uint16_t u16() { return advance(2) ? GetU16(p_ + pos_ - 2) : static_cast<std::uint16_t>(fail32()); }
    std::uint32_t u32() { return advance(4) ? GetU32(p_ + pos_ - 4) : fail32(); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // A view of the next n bytes, or an empty view (and failure) when fewer are
    // left.
    std::string_view take(std::size_t n) {
        if (!advance(n)) return std::string_view();
        return std::string_view(reinterpret_cast<const char*>(p_ + pos_ - n), n);
    }
    bool skip(std::size_t n) { return advance(n); }

private:
    bool has(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
    bool advance(std::size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    std::uint8_t fail8() {
        ok_ = false;
        return 0;
    }
    std::uint32_t fail32() {
        ok_ = false;
        return 0;
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace codec
