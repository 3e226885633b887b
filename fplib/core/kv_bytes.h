// Byte order and bit order of stored data: big- and little-endian numbers
// read from and written to byte buffers, and bit streams written and read
// most significant bit first. The one place the library spells a byte
// order; a reader checks its buffer's size before it calls these, which
// touch exactly the bytes they name.
#pragma once

#include <cstdint>
#include <vector>

inline uint32_t kv_get_be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t kv_get_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t kv_get_le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
inline uint32_t kv_get_le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Write the low 16 or the 32 bits of v; return the byte after them.
inline uint8_t* kv_put_be16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}
inline uint8_t* kv_put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

// Appends the low 16 bits of v, big-endian.
inline void kv_append_be16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Reads a stream of `bits` bits, most significant bit of each byte first;
// reports a read past the end instead of performing it.
class kv_bit_reader {
public:
    kv_bit_reader(const uint8_t* data, uint64_t bits) : data_(data), bits_(bits) {}

    // The next bit, 0 or 1.
    bool next(int* bit)
    {
        if (pos_ >= bits_)
            return false;
        *bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        ++pos_;
        return true;
    }

    // Bits not read yet.
    uint64_t left() const { return bits_ - pos_; }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// Writes bits most significant first, appended to a byte vector that grows a
// byte at a time.
class kv_bit_writer {
public:
    explicit kv_bit_writer(std::vector<uint8_t>& out) : out_(out) {}

    // The low `count` bits of value, highest first.
    void put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = count; i-- > 0; ++pos_) {
            if ((pos_ & 7) == 0)
                out_.push_back(0);
            if ((value >> i) & 1u)
                out_.back() = static_cast<uint8_t>(out_.back() | (0x80u >> (pos_ & 7)));
        }
    }

private:
    std::vector<uint8_t>& out_;
    uint32_t pos_ = 0;
};
