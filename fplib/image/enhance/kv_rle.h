// Run-length code of the enhancement filter masks. A control byte's low 7
// bits give a count; bit 7 set means that many literal bytes follow, clear
// means that many zero bytes. A control byte of 0 ends the code. Runs are
// independent of any row structure of what they code.
//
// Both directions are constexpr so that the constant tables are coded while
// the library is compiled, and read back with the same decoder at run time.
#ifndef KV_RLE_H
#define KV_RLE_H

#include <cstddef>
#include <cstdint>

// Decodes code (at most code_size bytes) into exactly out_size bytes.
// Returns the number of code bytes used, end byte included, or 0 when the
// code is malformed: it runs past code_size or out_size, or ends before
// out_size bytes. out may be partly written on failure.
constexpr std::size_t kv_rle_decode(const uint8_t* code, std::size_t code_size, uint8_t* out,
                                    std::size_t out_size)
{
    std::size_t in = 0, done = 0;
    while (in < code_size) {
        const uint8_t control = code[in++];
        if (control == 0)
            return done == out_size ? in : 0;
        const std::size_t count = control & 0x7Fu;
        if (count > out_size - done)
            return 0;
        if (control & 0x80u) {
            if (count > code_size - in)
                return 0;
            for (std::size_t i = 0; i < count; ++i)
                out[done++] = code[in++];
        } else {
            for (std::size_t i = 0; i < count; ++i)
                out[done++] = 0;
        }
    }
    return 0;
}

// Codes n bytes into out (room for cap bytes; null to only measure).
// Two or more zeros in a row become a zero run, everything else literal runs
// of up to 127 bytes. Returns the code size, end byte included, or 0 when it
// would not fit cap.
constexpr std::size_t kv_rle_encode(const uint8_t* data, std::size_t n, uint8_t* out, std::size_t cap)
{
    std::size_t size = 0;
    auto put = [&](uint8_t b) {
        if (out && size < cap)
            out[size] = b;
        ++size;
    };
    std::size_t i = 0;
    while (i < n) {
        std::size_t zeros = 0;
        while (i + zeros < n && data[i + zeros] == 0)
            ++zeros;
        if (zeros >= 2) {
            while (zeros) {
                const std::size_t run = zeros < 127 ? zeros : 127;
                put(uint8_t(run));
                zeros -= run;
                i += run;
            }
            continue;
        }
        // A literal run stops before the next pair of zeros.
        std::size_t len = 0;
        while (i + len < n && len < 127 &&
               !(data[i + len] == 0 && i + len + 1 < n && data[i + len + 1] == 0))
            ++len;
        put(uint8_t(0x80u | len));
        for (std::size_t k = 0; k < len; ++k)
            put(data[i + k]);
        i += len;
    }
    put(0);
    return out && size > cap ? 0 : size;
}

#endif
