// Contour-following thinning: contour tracing into chain codes, deletion and
// restore walks along the chains, restarts next to removed pixels.
#include "core/kv_kept.h"
#include "extract/thin/kv_thinning.h"
#include "core/kv_clones.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 256> table_of(std::initializer_list<uint8_t> codes)
{
    std::array<uint8_t, 256> t{};
    for (uint8_t code : codes)
        t[code] = 1;
    return t;
}

// Clockwise from the north-west: row and column offsets.
constexpr int32_t kRowStep[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int32_t kColumnStep[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// After a step in direction d the neighbour examined just before the new
// pixel, seen from the new pixel: it becomes the new backtrack.
constexpr uint8_t kBacktrackAfter[8] = {5, 7, 7, 1, 1, 3, 3, 5};

// Bit of the neighbour code for each direction above.
constexpr int kCodeBit[8] = {7, 6, 5, 3, 0, 1, 2, 4};

// The clockwise sweep of a contour step as a table: for a backtrack b and a
// neighbour code, the first direction b + 1, b + 2, ... b + 8 (mod 8) whose
// neighbour is not background, -1 when none is.
constexpr std::array<std::array<int8_t, 256>, 8> kNextClockwise = [] {
    std::array<std::array<int8_t, 256>, 8> t{};
    for (int b = 0; b < 8; ++b)
        for (int code = 0; code < 256; ++code) {
            t[b][code] = -1;
            for (int i = 1; i <= 8; ++i) {
                const int d = (b + i) & 7;
                if (code >> kCodeBit[d] & 1) {
                    t[b][code] = int8_t(d);
                    break;
                }
            }
        }
    return t;
}();

// Map value with everything outside the map counting as background.
inline uint8_t value_at(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t r, int32_t c)
{
    if (r < 0 || c < 0 || uint32_t(r) >= row_count || uint32_t(c) >= columns)
        return 1;
    return rows[r][c];
}

// True when all eight neighbours of (r, c) lie inside the map: one
// comparison per axis, 1 <= r and r + 1 < row_count (r = 0 and negative r
// wrap to 2^32 - 1 and above and fail it).
inline bool is_interior(uint32_t row_count, uint32_t columns, int32_t r, int32_t c)
{
    return uint64_t(uint32_t(r) - 1) + 2 < row_count && uint64_t(uint32_t(c) - 1) + 2 < columns;
}

// Neighbour code of a pixel whose neighbours all lie inside the map.
inline uint8_t interior_code(uint8_t* const* rows, int32_t r, int32_t c)
{
    const uint8_t* up = rows[r - 1] + c;
    const uint8_t* mid = rows[r] + c;
    const uint8_t* down = rows[r + 1] + c;
    return uint8_t((up[-1] != 1) << 7 | (up[0] != 1) << 6 | (up[1] != 1) << 5 | (mid[-1] != 1) << 4 |
                   (mid[1] != 1) << 3 | (down[-1] != 1) << 2 | (down[0] != 1) << 1 | (down[1] != 1));
}

// Neighbour code of a pixel inside the map, the interior one inlined. For
// 0 <= r < row_count, r - 1 < row_count - 2 in unsigned arithmetic holds
// exactly when 1 <= r <= row_count - 2, whatever the row count.
inline uint8_t code_at(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t r, int32_t c)
{
    return uint32_t(r) - 1 < row_count - 2 && uint32_t(c) - 1 < columns - 2
               ? interior_code(rows, r, c)
               : kv_neighbour_code(rows, row_count, columns, r, c);
}

struct contour_node {
    int32_t row;
    int32_t column;
    kv_backtrack backtrack;
    bool done;
    uint32_t offset;
    uint32_t length;
};

// A growing array of contour nodes in scan order.
class node_list {
public:
    explicit node_list(kv_alloc_fn alloc) : alloc_(alloc ? alloc : kv_malloc) {}
    ~node_list() { kv_free(nodes_); }
    node_list(const node_list&) = delete;
    node_list& operator=(const node_list&) = delete;

    contour_node* append()
    {
        if (count_ == capacity_) {
            const uint32_t grown = capacity_ ? capacity_ * 2 : 64;
            auto* bigger = static_cast<contour_node*>(alloc_(sizeof(contour_node) * grown));
            if (!bigger)
                return nullptr;
            if (count_)
                std::memcpy(bigger, nodes_, sizeof(contour_node) * count_);
            kv_free(nodes_);
            nodes_ = bigger;
            capacity_ = grown;
        }
        return &nodes_[count_++];
    }
    contour_node* begin() { return nodes_; }
    contour_node* end() { return nodes_ + count_; }

private:
    kv_alloc_fn alloc_;
    contour_node* nodes_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

// Visits the positions of a chain in order: f(row, column) for each.
template <typename Fn>
void walk_chain(const uint8_t* chain, const contour_node& node, Fn f)
{
    // Local copies: the byte stores of f may alias the node as far as the
    // compiler knows, which would reload its fields at every step.
    int32_t r = node.row, c = node.column;
    const uint8_t* codes = chain + node.offset;
    const uint32_t length = node.length;
    for (uint32_t k = 0; k < length; ++k) {
        const uint8_t code = codes[k];
        r += kv_chain_row_step(code);
        c += kv_chain_column_step(code);
        if (!f(r, c))
            return;
    }
}

// Chain code of a step in direction d.
constexpr int32_t kv_step_code(int32_t d)
{
    return (kColumnStep[d] + 1) * 4 + (kRowStep[d] + 1);
}

// The contour steps of the fast thinning: for the direction d of the step
// just taken and the code of the pixel reached, the next direction (the
// clockwise sweep from kBacktrackAfter[d]) and its move in the framed layout,
// packed as move * 8 + direction. The pixel just left is an object
// neighbour, so every code met there has a next direction; codes without one
// are never read and hold 0. An entry also holds the chain code of the
// step: move * 128 + chain code * 8 + direction.
struct step_table {
    int32_t entry[8][256];
    explicit step_table(uint32_t stride)
    {
        for (int d = 0; d < 8; ++d)
            for (int code = 0; code < 256; ++code) {
                const int next = kNextClockwise[kBacktrackAfter[d]][code];
                entry[d][code] = next < 0 ? 0
                                          : (kRowStep[next] * int32_t(stride) + kColumnStep[next]) * 128 +
                                                kv_step_code(next) * 8 + next;
            }
    }
};

// The neighbour codes of pixels 1 .. columns of a framed row from the rows
// above, at and below it; a function of its own so that the loop runs on
// vectors whatever the code around it.
KV_AVX2_CLONES_NOINLINE void codes_row(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                                       const uint8_t* __restrict down, std::size_t columns,
                                       uint8_t* __restrict out)
{
    for (std::size_t c = 1; c <= columns; ++c)
        out[c] = uint8_t((up[c - 1] != 1) << 7 | (up[c] != 1) << 6 | (up[c + 1] != 1) << 5 |
                         (mid[c - 1] != 1) << 4 | (mid[c + 1] != 1) << 3 | (down[c - 1] != 1) << 2 |
                         (down[c] != 1) << 1 | (down[c + 1] != 1));
}

// The fast thinning. The map is copied into a buffer with a one-pixel frame
// of background (pixel (r, c) at p = (r + 1) * stride + c + 1, stride =
// columns + 2) beside a table of the neighbour codes of the same layout,
// and contours are kept as chain codes whose moves in the framed layout come
// from a table of the sixteen codes.
// So every step reads a pixel and its code at one index, with no bounds
// test: the frame is background, as everything outside the map counts, and
// never changes (only contour pixels, which are objects, do). The codes are
// built once and changed where a pixel turns between background and object,
// flipping one bit in each of its eight neighbours' codes; marking an
// object 2 or 2 back to 0 does not change them. The decisions, the visiting
// order and the contour ends are those of kv_skeleton_thin_plain; the map gets
// the copy's pixels back at the end (on a failed allocation with the
// contour marks turned back to 0, as the plain form leaves it).
class framed_thinning {
public:
    framed_thinning(uint8_t* px, uint8_t* codes, uint32_t row_count, uint32_t columns)
        : px_(px), codes_(codes), rows_(row_count), columns_(columns), stride_(columns + 2),
          steps_(columns + 2)
    {
        for (int code = 0; code < 16; ++code)
            move_[code] = kv_chain_row_step(uint8_t(code)) * std::ptrdiff_t(stride_) +
                          kv_chain_column_step(uint8_t(code));
    }

    void load(uint8_t* const* rows)
    {
        const std::size_t stride = stride_;
        std::memset(px_, 1, stride);
        std::memset(px_ + (rows_ + 1) * stride, 1, stride);
        for (uint32_t r = 0; r < rows_; ++r) {
            uint8_t* line = px_ + (r + 1) * stride;
            line[0] = 1;
            std::memcpy(line + 1, rows[r], columns_);
            line[columns_ + 1] = 1;
        }
        std::memset(codes_, 0, stride);
        std::memset(codes_ + (rows_ + 1) * stride, 0, stride);
        for (uint32_t r = 0; r < rows_; ++r) {
            const uint8_t* up = px_ + r * stride;
            const uint8_t* mid = up + stride;
            const uint8_t* down = mid + stride;
            uint8_t* out = codes_ + (r + 1) * stride;
            out[0] = 0;
            out[columns_ + 1] = 0;
            codes_row(up, mid, down, columns_, out);
        }
    }

    // The pixels back into the map; `unmark` turns contour marks (2) to 0.
    void store(uint8_t* const* rows, bool unmark) const
    {
        for (uint32_t r = 0; r < rows_; ++r) {
            const uint8_t* line = px_ + (r + 1) * std::size_t(stride_) + 1;
            if (!unmark) {
                std::memcpy(rows[r], line, columns_);
            } else {
                for (uint32_t c = 0; c < columns_; ++c)
                    rows[r][c] = line[c] == 2 ? 0 : line[c];
            }
        }
    }

    kv_status run(kv_alloc_fn alloc, uint8_t* chain, uint32_t capacity);

private:
    struct node {
        uint32_t start;
        kv_backtrack backtrack;
        bool done;
        uint32_t offset;
        uint32_t length;
    };

    // Flips the pixel's bit in its neighbours' codes: it turned between
    // background and object.
    void toggle(std::size_t p) { toggle(codes_, stride_, p); }
    static void toggle(uint8_t* codes, std::ptrdiff_t s, std::size_t p)
    {
        uint8_t* q = codes + p;
        // The neighbour at (dr, dc) sees this pixel in direction (-dr, -dc).
        q[-s - 1] ^= 1u << 0;
        q[-s] ^= 1u << 1;
        q[-s + 1] ^= 1u << 2;
        q[-1] ^= 1u << 3;
        q[1] ^= 1u << 4;
        q[s - 1] ^= 1u << 5;
        q[s] ^= 1u << 6;
        q[s + 1] ^= 1u << 7;
    }

    // kv_contour_trace over the copy, from the position `start`. The end
    // test compares positions and directions: at the start, the step
    // repeats the first one exactly when its direction is the first
    // direction (the backtrack after it then matches too).
    void trace(uint32_t start, kv_backtrack backtrack, uint32_t capacity, uint8_t* chain, uint32_t* offset)
    {
        if (*offset >= capacity)
            return;
        // The buffers in locals: the byte stores below may alias the
        // members as far as the compiler knows, which would reload them at
        // every step.
        uint8_t* const px = px_;
        const uint8_t* const codes = codes_;
        const int32_t(*const entry)[256] = steps_.entry;
        uint32_t at = *offset;
        chain[at++] = KV_CHAIN_OPEN;
        px[start] = 2;
        int32_t d = kNextClockwise[backtrack][codes[start]];
        if (d < 0) {
            *offset = at;
            return;
        }
        const int32_t first = d;
        int32_t e = (kRowStep[d] * int32_t(stride_) + kColumnStep[d]) * 128 + kv_step_code(d) * 8 + d;
        uint32_t p = start;
        for (;;) {
            if (at >= capacity)
                break;
            chain[at++] = uint8_t((e >> 3) & 15);
            p = uint32_t(int32_t(p) + (e >> 7));
            px[p] = 2;
            e = entry[d][codes[p]];
            d = e & 7;
            if (p == start && d == first) {
                --at;
                break;
            }
        }
        *offset = at;
    }

    // Moves in the framed layout of the chain codes (5 opens a chain and
    // does not move).
    std::ptrdiff_t move_[16] = {};

    uint8_t* px_;
    uint8_t* codes_;
    uint32_t rows_, columns_, stride_;
    step_table steps_;
};

kv_status framed_thinning::run(kv_alloc_fn alloc, uint8_t* chain, uint32_t capacity)
{
    const std::size_t stride = stride_;
    // A growing array of nodes in scan order, as node_list.
    kv_alloc_fn take = alloc ? alloc : kv_malloc;
    struct owned_nodes {
        node* items = nullptr;
        ~owned_nodes() { kv_free(items); }
    } nodes;
    uint32_t count = 0, room = 0;

    uint32_t offset = 0;
    for (uint32_t r = 2; r + 1 < rows_; r += 2) {
        const uint8_t* line = px_ + (r + 1) * stride + 1;
        for (uint32_t c = 2; c < columns_; c += 2) {
            uint32_t start;
            if (line[c - 1] == 1 && line[c] == 0)
                start = c;
            else if (line[c - 1] == 0 && line[c - 2] == 1)
                start = c - 1;
            else
                continue;
            if (count == room) {
                const uint32_t grown = room ? room * 2 : 64;
                auto* bigger = static_cast<node*>(take(sizeof(node) * grown));
                if (!bigger)
                    return KV_ERR_NO_MEMORY;
                if (count)
                    std::memcpy(bigger, nodes.items, sizeof(node) * count);
                kv_free(nodes.items);
                nodes.items = bigger;
                room = grown;
            }
            node& n = nodes.items[count++];
            n = {uint32_t((r + 1) * stride + 1 + start), KV_BACKTRACK_WEST, false, offset, 0};
            trace(n.start, n.backtrack, capacity, chain, &offset);
            n.length = offset - n.offset;
        }
    }

    const auto& deletion = kv_thinning_table.deletion;
    const auto& restore = kv_thinning_table.restore;
    const std::ptrdiff_t s = std::ptrdiff_t(stride);
    // The buffers and moves in locals: the byte stores of the walks may
    // alias the members as far as the compiler knows.
    uint8_t* const px = px_;
    uint8_t* const codes = codes_;
    const std::ptrdiff_t* const move = move_;
    for (;;) {
        int64_t pass_total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            node& n = nodes.items[i];
            if (n.done)
                continue;
            int64_t removed = 0;
            const uint8_t* steps = chain + n.offset;
            const uint32_t length = n.length;
            const uint32_t start = n.start;

            // Deletion walk: each position is decided two steps later, when
            // the codes of the next two positions have been taken. Deleted
            // positions turn background (counted, and their neighbours'
            // codes changed, when they were not already), kept ones lose
            // their contour mark; the pixel is stored in every case.
            auto decide = [&](uint32_t p, uint8_t code) {
                const uint8_t value = px[p];
                const bool del = deletion[code] != 0;
                const bool turned = del && value != 1;
                px[p] = del ? uint8_t(1) : value == 2 ? uint8_t(0) : value;
                if (turned) {
                    toggle(codes, s, p);
                    ++removed;
                }
            };
            uint32_t ring_p[2] = {0, 0};
            uint8_t ring_code[2] = {0, 0};
            uint32_t p = start;
            for (uint32_t k = 0; k < length; ++k) {
                p = uint32_t(std::ptrdiff_t(p) + move[steps[k]]);
                const uint8_t code = codes[p];
                if (k >= 2)
                    decide(ring_p[k & 1], ring_code[k & 1]);
                ring_p[k & 1] = p;
                ring_code[k & 1] = code;
            }
            if (length >= 2)
                decide(ring_p[length & 1], ring_code[length & 1]);
            if (length >= 1)
                decide(ring_p[(length + 1) & 1], ring_code[(length + 1) & 1]);

            // Restore walk: removed pixels that held two separate parts of
            // the object together come back. Few do, so the walk stores
            // nothing where none does: the next position's code, often a
            // neighbour's, is not held up by a store to it.
            p = start;
            for (uint32_t k = 0; k < length; ++k) {
                p = uint32_t(std::ptrdiff_t(p) + move[steps[k]]);
                const bool back = (px[p] == 1) & (restore[codes[p]] != 0);
                if (back) {
                    px[p] = 0;
                    toggle(codes, s, p);
                    --removed;
                }
            }

            if (removed <= 0) {
                n.done = true;
            } else {
                // Restart next to the first removed pixel that still borders
                // the object: a side that is not background (the frame is)
                // and not a one-pixel hole.
                static constexpr struct {
                    int32_t dr, dc;
                    kv_backtrack backtrack;
                } kSides[4] = {{0, 1, KV_BACKTRACK_WEST},
                               {0, -1, KV_BACKTRACK_EAST},
                               {1, 0, KV_BACKTRACK_NORTH},
                               {-1, 0, KV_BACKTRACK_SOUTH}};
                bool found = false;
                p = start;
                for (uint32_t k = 0; k < length && !found; ++k) {
                    p = uint32_t(std::ptrdiff_t(p) + move[steps[k]]);
                    if (px[p] != 1)
                        continue;
                    for (const auto& side : kSides) {
                        const uint32_t q = uint32_t(std::ptrdiff_t(p) + side.dr * s + side.dc);
                        if (px[q] != 1 && codes[q] != 0) {
                            n.start = q;
                            n.backtrack = side.backtrack;
                            found = true;
                            break;
                        }
                    }
                }
                if (!found)
                    n.done = true;
            }
            pass_total += removed;
        }
        if (pass_total <= 0)
            break;
        offset = 0;
        for (uint32_t i = 0; i < count; ++i) {
            node& n = nodes.items[i];
            if (n.done)
                continue;
            n.offset = offset;
            trace(n.start, n.backtrack, capacity, chain, &offset);
            n.length = offset - n.offset;
        }
    }
    return KV_OK;
}

kv_status thin_framed(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc)
{
    if (row_count < 4)
        return KV_OK;
    const uint32_t capacity = row_count * columns;
    const std::size_t framed = (std::size_t(row_count) + 2) * (std::size_t(columns) + 2);
    // Positions and packed step moves are 32-bit: maps too large for them
    // (far beyond any fingerprint) take the plain form.
    if (columns > (1u << 20) || framed > (std::size_t(1) << 31))
        return kv_skeleton_thin_plain(rows, row_count, columns, alloc);
    // The chain buffer, the framed copy and its codes in one block.
    kv_work_mem work(alloc);
    uint8_t* chain = work.take<uint8_t>(std::size_t(capacity) + 2 * framed);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    uint8_t* px = chain + capacity;
    framed_thinning thinning(px, px + framed, row_count, columns);
    thinning.load(rows);
    const kv_status st = thinning.run(alloc, chain, capacity);
    thinning.store(rows, st != KV_OK);
    return st;
}

}  // namespace

const kv_thinning_tables kv_thinning_table = {
    table_of({7,   10,  11,  14,  15,  18,  19,  22,  23,  26,  30,  31,  41,  42,  43,  46,  47,
              58,  63,  72,  73,  74,  78,  80,  82,  83,  84,  88,  89,  90,  92,  93,  104, 105,
              107, 111, 112, 114, 115, 116, 146, 147, 148, 150, 151, 154, 159, 186, 200, 201, 202,
              206, 208, 212, 214, 215, 224, 232, 233, 235, 240, 244, 246, 248, 249, 252}),
    table_of({12, 17, 24, 34, 48, 65, 66, 68, 130, 136}),
};

uint8_t kv_neighbour_code(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column)
{
    if (is_interior(row_count, columns, row, column))
        return interior_code(rows, row, column);
    auto set = [&](int32_t dr, int32_t dc) {
        return value_at(rows, row_count, columns, row + dr, column + dc) != 1 ? 1u : 0u;
    };
    return uint8_t(set(-1, -1) << 7 | set(-1, 0) << 6 | set(-1, 1) << 5 | set(0, -1) << 4 | set(0, 1) << 3 |
                   set(1, -1) << 2 | set(1, 0) << 1 | set(1, 1));
}

bool kv_is_one_pixel_hole(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column)
{
    return value_at(rows, row_count, columns, row, column) != 1 &&
           kv_neighbour_code(rows, row_count, columns, row, column) == 0;
}

void kv_contour_trace(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column,
                      kv_backtrack backtrack, uint32_t capacity, uint8_t* chain, uint32_t* offset)
{
    if (*offset >= capacity)
        return;
    // The offset is kept in a local: the byte stores below may alias it as
    // far as the compiler knows.
    uint32_t at = *offset;
    chain[at++] = KV_CHAIN_OPEN;
    rows[row][column] = 2;

    // Direction of the next contour pixel from (r, c) with backtrack b, or
    // -1 when all eight neighbours are background.
    auto next = [&](int32_t r, int32_t c, uint8_t b) -> int32_t {
        return kNextClockwise[b][code_at(rows, row_count, columns, r, c)];
    };

    int32_t d = next(row, column, backtrack);
    if (d < 0) {
        *offset = at;
        return;
    }
    const int32_t first_row = row + kRowStep[d], first_column = column + kColumnStep[d];
    const uint8_t first_backtrack = kBacktrackAfter[d];
    int32_t r = row, c = column;
    for (;;) {
        if (at >= capacity)
            break;
        chain[at++] = uint8_t((kColumnStep[d] + 1) * 4 + (kRowStep[d] + 1));
        r += kRowStep[d];
        c += kColumnStep[d];
        rows[r][c] = 2;
        const uint8_t b = kBacktrackAfter[d];
        d = next(r, c, b);
        // The previous pixel is marked, so a next pixel always exists here.
        if (r == row && c == column && r + kRowStep[d] == first_row && c + kColumnStep[d] == first_column &&
            kBacktrackAfter[d] == first_backtrack) {
            --at;
            break;
        }
    }
    *offset = at;
}

kv_status kv_skeleton_thin_plain(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc)
{
    if (row_count < 4)
        return KV_OK;
    const uint32_t capacity = row_count * columns;
    kv_work_mem work(alloc);
    uint8_t* chain = work.take<uint8_t>(capacity);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    node_list nodes(alloc);

    // Contour starts: the left border of an object met in an even row,
    // looked at in column pairs.
    uint32_t offset = 0;
    for (uint32_t r = 2; r + 1 < row_count; r += 2) {
        uint8_t* row = rows[r];
        for (uint32_t c = 2; c < columns; c += 2) {
            uint32_t start;
            if (row[c - 1] == 1 && row[c] == 0)
                start = c;
            else if (row[c - 1] == 0 && row[c - 2] == 1)
                start = c - 1;
            else
                continue;
            contour_node* node = nodes.append();
            if (!node) {
                // Pixels of the traced contours go back to plain objects.
                for (uint32_t y = 0; y < row_count; ++y)
                    for (uint32_t x = 0; x < columns; ++x)
                        if (rows[y][x] == 2)
                            rows[y][x] = 0;
                return KV_ERR_NO_MEMORY;
            }
            *node = {int32_t(r), int32_t(start), KV_BACKTRACK_WEST, false, offset, 0};
            kv_contour_trace(rows, row_count, columns, node->row, node->column, node->backtrack, capacity, chain,
                             &offset);
            node->length = offset - node->offset;
        }
    }

    const auto& deletion = kv_thinning_table.deletion;
    const auto& restore = kv_thinning_table.restore;
    for (;;) {
        int64_t pass_total = 0;
        for (contour_node& node : nodes) {
            if (node.done)
                continue;
            int64_t removed = 0;

            // Deletion walk: each position is decided two steps later, when
            // the codes of the next two positions have been taken.
            struct pending {
                int32_t row, column;
                uint8_t code;
            } ring[2];
            auto decide = [&](const pending& p) {
                uint8_t& pixel = rows[p.row][p.column];
                if (deletion[p.code]) {
                    if (pixel != 1) {
                        pixel = 1;
                        ++removed;
                    }
                } else if (pixel == 2) {
                    pixel = 0;
                }
            };
            uint32_t k = 0;
            walk_chain(chain, node, [&](int32_t r, int32_t c) {
                const pending p = {r, c, code_at(rows, row_count, columns, r, c)};
                if (k >= 2)
                    decide(ring[k & 1]);
                ring[k & 1] = p;
                ++k;
                return true;
            });
            if (k >= 2)
                decide(ring[k & 1]);
            if (k >= 1)
                decide(ring[(k + 1) & 1]);

            // Restore walk: removed pixels that held two separate parts of
            // the object together come back.
            walk_chain(chain, node, [&](int32_t r, int32_t c) {
                if (rows[r][c] == 1 && restore[code_at(rows, row_count, columns, r, c)]) {
                    rows[r][c] = 0;
                    --removed;
                }
                return true;
            });

            if (removed <= 0) {
                node.done = true;
            } else {
                // Restart next to the first removed pixel that still borders
                // the object.
                bool found = false;
                walk_chain(chain, node, [&](int32_t r, int32_t c) {
                    if (rows[r][c] != 1)
                        return true;
                    static constexpr struct {
                        int32_t dr, dc;
                        kv_backtrack backtrack;
                    } kSides[4] = {{0, 1, KV_BACKTRACK_WEST},
                                   {0, -1, KV_BACKTRACK_EAST},
                                   {1, 0, KV_BACKTRACK_NORTH},
                                   {-1, 0, KV_BACKTRACK_SOUTH}};
                    for (const auto& side : kSides) {
                        const int32_t y = r + side.dr, x = c + side.dc;
                        if (value_at(rows, row_count, columns, y, x) != 1 &&
                            !kv_is_one_pixel_hole(rows, row_count, columns, y, x)) {
                            node.row = y;
                            node.column = x;
                            node.backtrack = side.backtrack;
                            found = true;
                            return false;
                        }
                    }
                    return true;
                });
                if (!found)
                    node.done = true;
            }
            pass_total += removed;
        }
        if (pass_total <= 0)
            break;
        offset = 0;
        for (contour_node& node : nodes) {
            if (node.done)
                continue;
            node.offset = offset;
            kv_contour_trace(rows, row_count, columns, node.row, node.column, node.backtrack, capacity, chain,
                             &offset);
            node.length = offset - node.offset;
        }
    }
    return KV_OK;
}

kv_status kv_skeleton_thin(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc)
{
    return thin_framed(rows, row_count, columns, alloc);
}
