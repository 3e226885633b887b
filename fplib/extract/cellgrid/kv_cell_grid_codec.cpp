// The type-77 body: encoder and bounded decoder of cell grids.
//
// Each feature is quantised per square group of cells: the group's mean over
// its valid cells, scaled between the feature's minimum and maximum group
// mean into b bits, where b is the fewest bits that span the range (1 for a
// range up to 2), capped by the feature's maximum bit count.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_bytes.h"
#include "core/kv_kept.h"
#include "extract/cellgrid/kv_cell_grid.h"

namespace {

// The groups of g x g cells of a grid, row by row.
struct group_layout {
    uint32_t g;
    uint32_t across;
    uint32_t down;
    uint32_t count() const { return across * down; }
    uint32_t of(uint32_t row, uint32_t column) const { return (row / g) * across + column / g; }
};

group_layout groups_of(const kv_cell_grid* grid, uint32_t g)
{
    return {g, (grid->columns + g - 1) / g, (grid->rows + g - 1) / g};
}

// Quantisation of one feature.
struct feature_code {
    uint32_t bits;
    int32_t minimum;
    int32_t maximum;
};

// Writes bits most significant first into a zeroed buffer through a 64-bit
// accumulator: whole bytes leave it as soon as they are complete, so it never
// holds more than 7 + 32 bits.
class stream_writer {
public:
    explicit stream_writer(uint8_t* out) : out_(out) {}

    // The low `count` bits of value (count at most 32), highest first.
    void put(uint32_t value, uint32_t count)
    {
        const uint64_t mask = (uint64_t{1} << count) - 1;
        acc_ = (acc_ << count) | (uint64_t{value} & mask);
        have_ += count;
        while (have_ >= 8) {
            have_ -= 8;
            *out_++ = uint8_t(acc_ >> have_);
        }
    }
    // Writes the bits still held, padded with zeros to a whole byte.
    void flush()
    {
        if (have_)
            *out_++ = uint8_t(acc_ << (8 - have_));
        have_ = 0;
    }

private:
    uint8_t* out_;
    uint64_t acc_ = 0;
    uint32_t have_ = 0;
};

}  // namespace

// Each feature's group sums and valid counts are gathered once (the counts
// depend only on the group size, the sums on the feature's byte) and kept
// for both the length pass and the writing pass; the group of a cell comes
// from a column table instead of two divisions. Sums, rounding and the order
// of the written fields are those of the plain form (kept in the tests).
kv_status kv_minutiae_extract_stage2(const kv_cell_grid* grid, uint8_t** bytes, uint16_t* size,
                                     const kv_cell_grid_params* params)
{
    if (bytes)
        *bytes = nullptr;
    if (size)
        *size = 0;
    if (!grid || !bytes || !size)
        return KV_ERR_BAD_ARGUMENT;
    kv_cell_grid_params defaults;
    if (!params) {
        kv_minutiae_params_default(&defaults);
        params = &defaults;
    }
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k)
        if ((params->group_size[k] & 7u) == 0 || params->max_bits[k] == 0 || params->max_bits[k] > 15)
            return KV_ERR_RANGE;

    const uint32_t rows = grid->rows, columns = grid->columns;
    const uint32_t cells = rows * columns;
    // Work: per feature the group means (a group sum is at most 49 x 255, a
    // mean at most 255: 16 bits) and valid counts (at most 49: 8 bits),
    // groups of 1 being the most numerous; and a column table.
    const size_t per_feature = cells ? cells : 1;
    const size_t work_bytes = KV_CELL_GRID_FEATURES * per_feature * (sizeof(uint16_t) + sizeof(uint8_t)) +
                              (columns ? columns : 1) * sizeof(uint32_t);
    kv_malloc_ptr<uint8_t> work(static_cast<uint8_t*>(kv_malloc(work_bytes)));
    if (!work)
        return KV_ERR_NO_MEMORY;
    // The column table first, then the means, then the counts: each part
    // starts aligned for its type.
    const size_t table_bytes = (columns ? columns : 1) * sizeof(uint32_t);
    uint32_t* const column_group = reinterpret_cast<uint32_t*>(work.get());
    uint16_t* const means_all = reinterpret_cast<uint16_t*>(work.get() + table_bytes);
    uint8_t* const counts_all = work.get() + table_bytes + KV_CELL_GRID_FEATURES * per_feature * sizeof(uint16_t);

    // First pass: every feature's group means and code, and so the exact
    // length of the stream.
    feature_code codes[KV_CELL_GRID_FEATURES];
    group_layout layouts[KV_CELL_GRID_FEATURES];
    uint64_t nbits = cells;
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
        const uint32_t g = params->group_size[k] & 7u;
        const group_layout gl = groups_of(grid, g);
        layouts[k] = gl;
        uint16_t* means = means_all + k * per_feature;
        uint8_t* counts = counts_all + k * per_feature;
        const uint32_t groups = gl.count();
        std::memset(means, 0, groups * sizeof(uint16_t));
        std::memset(counts, 0, groups);
        for (uint32_t c = 0; c < columns; ++c)
            column_group[c] = c / g;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* cell = grid->cells + size_t(r) * columns * KV_CELL_BYTES;
            uint16_t* mrow = means + (r / g) * gl.across;
            uint8_t* crow = counts + (r / g) * gl.across;
            for (uint32_t c = 0; c < columns; ++c, cell += KV_CELL_BYTES) {
                const uint32_t valid = cell[KV_CELL_VALID] != 0;
                const uint32_t i = column_group[c];
                crow[i] = uint8_t(crow[i] + valid);
                mrow[i] = uint16_t(mrow[i] + (cell[k] & (0u - valid)));
            }
        }
        int32_t lo = 256, hi = -1;
        uint32_t filled = 0;
        for (uint32_t i = 0; i < groups; ++i) {
            const uint32_t n = counts[i];
            if (!n)
                continue;
            const int32_t mean = (int32_t(means[i]) + int32_t(n / 2)) / int32_t(n);
            means[i] = uint16_t(mean);
            if (mean < lo) lo = mean;
            if (mean > hi) hi = mean;
            ++filled;
        }
        // The fewest bits spanning the range, as choose_code.
        const int32_t range = hi - lo;
        uint32_t b = 1;
        if (range > 2) {
            b = 2;
            while ((int32_t{1} << b) < range)
                ++b;
        }
        if (b > params->max_bits[k])
            b = params->max_bits[k];
        codes[k] = {b, lo, hi};
        nbits += 4 + 3 + 8 + 8 + uint64_t{filled} * b;
    }
    const uint64_t total = KV_CELL_GRID_HEADER_BYTES + (nbits + 39) / 8;
    if (total > 65535)
        return KV_ERR_RANGE;

    auto* out = static_cast<uint8_t*>(kv_calloc(1, total));
    if (!out)
        return KV_ERR_NO_MEMORY;
    out[0] = uint8_t(KV_CELL_GRID_MAGIC >> 8);
    out[1] = uint8_t(KV_CELL_GRID_MAGIC & 0xFF);
    out[2] = grid->version;
    out[3] = grid->cell_size;
    out[4] = grid->rows;
    out[5] = grid->columns;
    out[6] = uint8_t(grid->row_offset);
    out[7] = uint8_t(grid->column_offset);
    out[8] = grid->features;

    stream_writer w(out + KV_CELL_GRID_HEADER_BYTES);
    {
        const uint8_t* valid = grid->cells + KV_CELL_VALID;
        uint32_t i = 0;
        for (; i + 8 <= cells; i += 8, valid += 8 * KV_CELL_BYTES) {
            uint32_t byte = 0;
            for (uint32_t j = 0; j < 8; ++j)
                byte = (byte << 1) | uint32_t(valid[j * KV_CELL_BYTES] != 0);
            w.put(byte, 8);
        }
        for (; i < cells; ++i, valid += KV_CELL_BYTES)
            w.put(uint32_t(*valid != 0), 1);
    }
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
        const group_layout& gl = layouts[k];
        const uint16_t* means = means_all + k * per_feature;
        const uint8_t* counts = counts_all + k * per_feature;
        const feature_code& code = codes[k];
        w.put(code.bits, 4);
        w.put(gl.g, 3);
        w.put(uint32_t(code.minimum) & 0xFF, 8);
        w.put(uint32_t(code.maximum) & 0xFF, 8);
        const int32_t range = code.maximum - code.minimum;
        const int32_t steps = (int32_t{1} << code.bits) - 1;
        for (uint32_t i = 0; i < gl.count(); ++i) {
            if (!counts[i])
                continue;
            const int32_t q = range == 0 ? 0 : ((int32_t(means[i]) - code.minimum) * steps + range / 2) / range;
            w.put(uint32_t(q), code.bits);
        }
    }
    w.flush();
    // The 32-bit zero trailer and the padding are already zero.
    *bytes = out;
    *size = uint16_t(total);
    return KV_OK;
}

namespace {

// The bit stream behind the header, read through a 64-bit buffer. It never
// reads a byte past the body: whole words while eight bytes are left, single
// bytes after that. get() refuses a read of more bits than are left, as a
// bit-by-bit reader would; take() is for reads already known to fit.
class stream_reader {
public:
    // The stream of `bytes` bytes, `skip` bits of it already taken (skip at
    // most 8 * bytes).
    stream_reader(const uint8_t* data, uint32_t bytes, uint64_t skip)
        : p_(data + (skip >> 3)), end_(data + bytes)
    {
        if (skip & 7) {
            buf_ = uint64_t(uint8_t(*p_++ << (skip & 7))) << 56;
            have_ = 8 - uint32_t(skip & 7);
        }
    }

    // Bits not read yet: those held and those of the bytes not loaded.
    uint64_t left() const { return uint64_t(end_ - p_) * 8 + have_; }

    // The next `count` bits (at most 32), first bit highest.
    bool get(uint32_t count, uint32_t* value)
    {
        if (count > left())
            return false;
        *value = count ? take(count) : 0;
        return true;
    }

    // The next `count` bits (1 to 32); at least that many are left.
    uint32_t take(uint32_t count)
    {
        if (have_ < count)
            refill();
        const uint32_t value = uint32_t(buf_ >> (64 - count));
        buf_ <<= count;
        have_ -= count;
        return value;
    }

private:
    // Tops the buffer up to at least 57 bits, or to the end of the stream.
    void refill()
    {
        if (end_ - p_ >= 8) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word = (word << 8) | p_[i];
            // The whole bytes that fit behind the bits held; the bits of a
            // byte cut off here are the ones it brings again next time.
            buf_ |= word >> have_;
            const uint32_t bytes = (64 - have_) >> 3;
            p_ += bytes;
            have_ += 8 * bytes;
            return;
        }
        while (have_ <= 56 && p_ < end_) {
            buf_ |= uint64_t(*p_++) << (56 - have_);
            have_ += 8;
        }
    }

    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t buf_ = 0;
    uint32_t have_ = 0;
};

// The value a group's code q stands for, between lo and hi in `steps` steps.
inline int32_t group_value(uint32_t q, int32_t lo, int32_t hi, int32_t steps)
{
    if (hi == lo)
        return lo;
    int32_t value = lo + (int32_t(q) * (hi - lo) + steps / 2) / steps;
    if (value > hi) value = hi;
    if (value < lo) value = lo;
    return value;
}

// Groups of G cells a side (2 to 7), for the compiler to unroll: the groups
// of a row cover `full` whole groups and then `rest` columns.
template <uint32_t G>
void mark_groups(const uint8_t* base, uint32_t rows, uint32_t columns, uint32_t across, uint8_t* group_any)
{
    const uint32_t full = columns / G, rest = columns % G;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* any_row = group_any + (r / G) * across;
        const uint8_t* row = base + r * columns * KV_CELL_BYTES + KV_CELL_VALID;
        for (uint32_t gc = 0; gc < full; ++gc, row += G * KV_CELL_BYTES) {
            uint8_t v = row[0];
            for (uint32_t i = 1; i < G; ++i)
                v = uint8_t(v | row[i * KV_CELL_BYTES]);
            any_row[gc] = uint8_t(any_row[gc] | v);
        }
        for (uint32_t i = 0; i < rest; ++i)
            any_row[full] = uint8_t(any_row[full] | row[i * KV_CELL_BYTES]);
    }
}

// Writes each group's value into its cells of one row (`cell` points at
// the feature's byte of the row's first cell).
template <uint32_t G>
void spread_row(uint8_t* cell, uint32_t columns, const uint8_t* values)
{
    const uint32_t full = columns / G, rest = columns % G;
    for (uint32_t gc = 0; gc < full; ++gc, cell += G * KV_CELL_BYTES) {
        const uint8_t v = values[gc];
        for (uint32_t i = 0; i < G; ++i)
            cell[i * KV_CELL_BYTES] = v;
    }
    for (uint32_t i = 0; i < rest; ++i)
        cell[i * KV_CELL_BYTES] = values[full];
}

// The group flags of groups of g (2 to 7) cells a side, from the cells'
// valid bytes; group_any is zeroed first.
void mark_groups_of(uint32_t g, const uint8_t* base, uint32_t rows, uint32_t columns, uint32_t across,
                    uint32_t count, uint8_t* group_any)
{
    std::memset(group_any, 0, count);
    switch (g) {
    case 2: mark_groups<2>(base, rows, columns, across, group_any); break;
    case 3: mark_groups<3>(base, rows, columns, across, group_any); break;
    case 4: mark_groups<4>(base, rows, columns, across, group_any); break;
    case 5: mark_groups<5>(base, rows, columns, across, group_any); break;
    case 6: mark_groups<6>(base, rows, columns, across, group_any); break;
    default: mark_groups<7>(base, rows, columns, across, group_any); break;
    }
}

void spread_row_of(uint32_t g, uint8_t* cell, uint32_t columns, const uint8_t* values)
{
    switch (g) {
    case 2: spread_row<2>(cell, columns, values); break;
    case 3: spread_row<3>(cell, columns, values); break;
    case 4: spread_row<4>(cell, columns, values); break;
    case 5: spread_row<5>(cell, columns, values); break;
    case 6: spread_row<6>(cell, columns, values); break;
    default: spread_row<7>(cell, columns, values); break;
    }
}

}  // namespace

kv_status kv_minutiae_match_stage2(const uint8_t* bytes, uint32_t size, kv_cell_grid** out)
{
    if (!bytes || !out)
        return KV_ERR_BAD_ARGUMENT;
    if (size < KV_CELL_GRID_HEADER_BYTES)
        return KV_ERR_MALFORMED;
    const uint16_t magic = uint16_t((bytes[0] << 8) | bytes[1]);
    if (magic != KV_CELL_GRID_MAGIC || bytes[2] != KV_CELL_GRID_VERSION || bytes[8] != KV_CELL_GRID_FEATURES)
        return KV_ERR_MALFORMED;

    kv_cell_grid_ptr grid(kv_cell_grid_create(bytes[4], bytes[5], int8_t(bytes[7]), int8_t(bytes[6])));
    if (!grid)
        return KV_ERR_NO_MEMORY;
    grid->cell_size = bytes[3];

    const uint8_t* stream = bytes + KV_CELL_GRID_HEADER_BYTES;
    const uint32_t stream_bytes = size - KV_CELL_GRID_HEADER_BYTES;
    const uint32_t rows = grid->rows, columns = grid->columns;
    const uint32_t cells = rows * columns;
    if (cells > uint64_t{stream_bytes} * 8)
        return KV_ERR_MALFORMED;
    uint8_t* const base = grid->cells;
    // The valid bits, a stream byte (eight cells) at a time.
    uint32_t valid = 0;
    uint32_t i = 0;
    for (; i + 8 <= cells; i += 8) {
        const uint32_t byte = stream[i >> 3];
        uint8_t* cell = base + i * KV_CELL_BYTES + KV_CELL_VALID;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint8_t bit = uint8_t((byte >> (7 - j)) & 1);
            cell[j * KV_CELL_BYTES] = bit;
            valid += bit;
        }
    }
    for (; i < cells; ++i) {
        const uint8_t bit = uint8_t((stream[i >> 3] >> (7 - (i & 7))) & 1);
        base[i * KV_CELL_BYTES + KV_CELL_VALID] = bit;
        valid += bit;
    }

    stream_reader in(stream, stream_bytes, cells);
    uint8_t table[256];
    // Which groups of the feature's size hold a valid cell (groups of 2 and
    // more: at most 128 x 128).
    uint8_t group_any[128 * 128];
    uint32_t any_size = 0;  // the group size group_any and any_filled describe
    uint32_t any_filled = 0;
    for (uint32_t k = 0; k < KV_CELL_GRID_FEATURES; ++k) {
        uint32_t b, g, lo, hi;
        if (!in.get(4, &b) || !in.get(3, &g) || !in.get(8, &lo) || !in.get(8, &hi))
            return KV_ERR_MALFORMED;
        if (g == 0 || (b == 0 && hi != lo))
            return KV_ERR_MALFORMED;
        const group_layout gl = groups_of(grid.get(), g);
        if (g > 1 && g != any_size) {
            mark_groups_of(g, base, rows, columns, gl.across, gl.count(), group_any);
            any_filled = 0;
            for (uint32_t n = 0; n < gl.count(); ++n)
                any_filled += group_any[n];
            any_size = g;
        }
        const uint32_t filled = g > 1 ? any_filled : valid;
        // The feature reads one b-bit value per filled group, one after the
        // other: a bit-by-bit reader fails on one of them exactly when they
        // need more bits than are left, so that is checked once here.
        if (uint64_t{filled} * b > in.left())
            return KV_ERR_MALFORMED;
        const int32_t steps = (int32_t{1} << b) - 1;
        const int32_t low = int32_t(lo), high = int32_t(hi);

        // Writes the feature of every filled group; value_of() reads the next
        // code and gives its value.
        auto decode = [&](auto value_of) {
            if (g == 1) {
                // Every cell is its own group: a valid cell holds a value.
                for (uint32_t n = 0; n < cells; ++n) {
                    uint8_t* cell = base + n * KV_CELL_BYTES;
                    if (cell[KV_CELL_VALID])
                        cell[k] = value_of();
                }
                return;
            }
            // A row of groups at a time: the values in group order (0 for an
            // empty group, which its cells hold already), then spread over
            // the cells of its rows.
            uint8_t values[128];
            for (uint32_t gr = 0; gr < gl.down; ++gr) {
                const uint8_t* any_row = group_any + gr * gl.across;
                for (uint32_t gc = 0; gc < gl.across; ++gc)
                    values[gc] = any_row[gc] ? value_of() : uint8_t{0};
                const uint32_t r0 = gr * g;
                const uint32_t r1 = r0 + g < rows ? r0 + g : rows;
                for (uint32_t r = r0; r < r1; ++r)
                    spread_row_of(g, base + r * columns * KV_CELL_BYTES + k, columns, values);
            }
        };
        if (b == 0) {
            // Nothing to read: every value is the minimum.
            decode([&] { return uint8_t(lo); });
        } else if (b <= 8) {
            // Codes of up to 8 bits are looked up; the table holds the same
            // values.
            for (uint32_t q = 0; q < (uint32_t{1} << b); ++q)
                table[q] = uint8_t(group_value(q, low, high, steps));
            decode([&] { return table[in.take(b)]; });
        } else {
            decode([&] { return uint8_t(group_value(in.take(b), low, high, steps)); });
        }
    }
    *out = grid.release();
    return KV_OK;
}
