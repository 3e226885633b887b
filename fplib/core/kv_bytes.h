// Byte order and bit order of stored data: big- and little-endian numbers
// read from and written to byte buffers, and bit streams written and read
// most significant bit first. The one place the library spells a byte
// order; a reader checks its buffer's size before it calls these, which
// touch exactly the bytes they name.
#pragma once

#include <cstdint>
#include <type_traits>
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

    // The next `count` bits (at most 32) as a number, first bit highest.
    bool get(uint32_t count, uint32_t* value)
    {
        if (pos_ + count > bits_)
            return false;
        uint32_t v = 0;
        while (count) {  // a byte's worth at a time
            const uint32_t avail = 8 - uint32_t(pos_ & 7);
            const uint32_t n = count < avail ? count : avail;
            v = (v << n) | ((uint32_t(data_[pos_ >> 3]) >> (avail - n)) & ((1u << n) - 1));
            pos_ += n;
            count -= n;
        }
        *value = v;
        return true;
    }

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

// Writes bits most significant first: into a zeroed buffer the caller sized
// (Out = uint8_t*), or appended to a byte vector that grows a byte at a
// time (Out = std::vector<uint8_t>&).
template <typename Out>
class kv_bit_writer {
public:
    explicit kv_bit_writer(Out out) : out_(out) {}

    // The low `count` bits of value, highest first.
    void put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = count; i-- > 0; ++pos_) {
            uint8_t* byte;
            if constexpr (std::is_pointer_v<Out>) {
                byte = out_ + (pos_ >> 3);
            } else {
                if ((pos_ & 7) == 0)
                    out_.push_back(0);
                byte = &out_.back();
            }
            if ((value >> i) & 1u)
                *byte = static_cast<uint8_t>(*byte | (0x80u >> (pos_ & 7)));
        }
    }
    uint32_t position() const { return pos_; }

private:
    Out out_;
    uint32_t pos_ = 0;
};
