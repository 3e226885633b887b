// Contour-following thinning: contour tracing into chain codes, deletion and
// restore walks along the chains, restarts next to removed pixels.
#include "extract/thin/kv_thinning.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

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

// Neighbour codes read straight from the map: eight loads per code.
struct direct_codes {
    uint8_t* const* rows;
    uint32_t row_count, columns;
    uint8_t at(int32_t r, int32_t c) const { return code_at(rows, row_count, columns, r, c); }
    // The map's pixel at (r, c) turned between background and object when
    // `turned` is set.
    void toggle_if(int32_t, int32_t, bool) const {}
};

// Neighbour codes kept for every pixel in a table with a one-pixel frame
// (pixel (r, c) at (r + 1) * stride + c + 1), built once a row at a time
// and changed where a pixel turns between background and object: that
// flips one bit in each of its eight neighbours' codes. The frame takes the
// flips of border pixels, so no access needs a bounds test. A code read
// from the table equals the one computed from the map at that moment,
// since the thinning changes a pixel's background state only through
// toggle (marking 0 as 2 or 2 as 0 does not change it).
class kept_codes {
public:
    kept_codes(uint8_t* table, uint32_t stride) : table_(table), stride_(stride) {}
    uint8_t at(int32_t r, int32_t c) const { return table_[index(r, c)]; }
    // Without a branch: the eight flips are made with a zero mask when the
    // pixel did not turn (the thinning's decisions are too irregular to
    // predict).
    void toggle_if(int32_t r, int32_t c, bool turned) const
    {
        uint8_t* p = table_ + index(r, c);
        const std::ptrdiff_t s = stride_;
        const uint8_t m = uint8_t(0u - uint8_t(turned));
        // The neighbour at (dr, dc) sees this pixel in direction (-dr, -dc).
        p[-s - 1] ^= m & (1u << 0);
        p[-s] ^= m & (1u << 1);
        p[-s + 1] ^= m & (1u << 2);
        p[-1] ^= m & (1u << 3);
        p[1] ^= m & (1u << 4);
        p[s - 1] ^= m & (1u << 5);
        p[s] ^= m & (1u << 6);
        p[s + 1] ^= m & (1u << 7);
    }
    std::size_t index(int32_t r, int32_t c) const { return std::size_t(r + 1) * stride_ + std::size_t(c + 1); }
    uint8_t at_index(std::size_t i) const { return table_[i]; }
    uint32_t stride() const { return stride_; }

    // Fills the table for the map; `object` is scratch of the table's size.
    static void build(uint8_t* const* rows, uint32_t row_count, uint32_t columns, uint8_t* table,
                      uint8_t* object)
    {
        const std::size_t stride = std::size_t(columns) + 2;
        std::memset(object, 0, stride * (row_count + 2));
        for (uint32_t r = 0; r < row_count; ++r) {
            const uint8_t* in = rows[r];
            uint8_t* o = object + (r + 1) * stride + 1;
            for (uint32_t c = 0; c < columns; ++c)
                o[c] = in[c] != 1;
        }
        std::memset(table, 0, stride);
        std::memset(table + (row_count + 1) * stride, 0, stride);
        for (uint32_t r = 0; r < row_count; ++r) {
            const uint8_t* up = object + r * stride;
            const uint8_t* mid = up + stride;
            const uint8_t* down = mid + stride;
            uint8_t* out = table + (r + 1) * stride;
            out[0] = 0;
            out[columns + 1] = 0;
            for (std::size_t c = 1; c <= columns; ++c)
                out[c] = uint8_t(up[c - 1] << 7 | up[c] << 6 | up[c + 1] << 5 | mid[c - 1] << 4 | mid[c + 1] << 3 |
                                 down[c - 1] << 2 | down[c] << 1 | down[c + 1]);
        }
    }

private:
    uint8_t* table_;
    uint32_t stride_;
};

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
    explicit node_list(kv_alloc_fn alloc) : alloc_(alloc ? alloc : std::malloc) {}
    ~node_list() { std::free(nodes_); }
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
            std::free(nodes_);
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

namespace {

// The trace of kv_contour_trace with the neighbour codes read from `codes`.
template <typename Codes>
void trace(uint8_t* const* rows, const Codes& codes, int32_t row, int32_t column, kv_backtrack backtrack,
           uint32_t capacity, uint8_t* chain, uint32_t* offset)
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
        return kNextClockwise[b][codes.at(r, c)];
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

// The contour steps for the kept codes: for the direction d of the step
// just taken and the code of the pixel reached, the next direction (the
// clockwise sweep from kBacktrackAfter[d]) and its move in the code table,
// packed as move * 8 + direction. The pixel just left is an object
// neighbour, so every code met there has a next direction; codes without one
// are never read and hold 0.
struct step_table {
    int32_t entry[8][256];
    explicit step_table(uint32_t stride)
    {
        for (int d = 0; d < 8; ++d)
            for (int code = 0; code < 256; ++code) {
                const int next = kNextClockwise[kBacktrackAfter[d]][code];
                entry[d][code] =
                    next < 0 ? 0 : (kRowStep[next] * int32_t(stride) + kColumnStep[next]) * 8 + next;
            }
    }
};

// The plain form has no step table.
struct no_steps {
    explicit no_steps(uint32_t) {}
};

// trace() over the kept codes, following the position in the code table:
// one code load and one table load per step. The end test compares table
// positions and directions: at the start position, the step repeats the
// first one exactly when its direction is the first direction (the
// backtrack after it then matches too).
void trace_kept(uint8_t* const* rows, const kept_codes& codes, const step_table& steps, int32_t row,
                int32_t column, kv_backtrack backtrack, uint32_t capacity, uint8_t* chain, uint32_t* offset)
{
    if (*offset >= capacity)
        return;
    uint32_t at = *offset;
    chain[at++] = KV_CHAIN_OPEN;
    rows[row][column] = 2;
    const std::size_t start = codes.index(row, column);
    int32_t d = kNextClockwise[backtrack][codes.at_index(start)];
    if (d < 0) {
        *offset = at;
        return;
    }
    const int32_t first = d;
    std::ptrdiff_t move = kRowStep[d] * std::ptrdiff_t(codes.stride()) + kColumnStep[d];
    std::size_t p = start;
    int32_t r = row, c = column;
    for (;;) {
        if (at >= capacity)
            break;
        chain[at++] = uint8_t((kColumnStep[d] + 1) * 4 + (kRowStep[d] + 1));
        r += kRowStep[d];
        c += kColumnStep[d];
        p = std::size_t(std::ptrdiff_t(p) + move);
        rows[r][c] = 2;
        const int32_t e = steps.entry[d][codes.at_index(p)];
        d = e & 7;
        move = e >> 3;
        if (p == start && d == first) {
            --at;
            break;
        }
    }
    *offset = at;
}

// The thinning of kv_skeleton_thin with the neighbour codes of Codes
// (direct_codes: the plain form; kept_codes: the table).
template <typename Codes>
kv_status thin(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc)
{
    if (row_count < 4)
        return KV_OK;
    const uint32_t capacity = row_count * columns;
    kv_work_mem work(alloc);
    constexpr bool kKept = std::is_same_v<Codes, kept_codes>;
    // The chain buffer and, for the kept codes, the code table and its
    // scratch in one block: one allocation as in the plain form.
    const std::size_t framed = kKept ? (std::size_t(row_count) + 2) * (std::size_t(columns) + 2) : 0;
    uint8_t* chain = work.take<uint8_t>(capacity + 2 * framed);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    Codes codes = [&] {
        if constexpr (kKept) {
            kept_codes::build(rows, row_count, columns, chain + capacity, chain + capacity + framed);
            return kept_codes(chain + capacity, columns + 2);
        } else {
            return direct_codes{rows, row_count, columns};
        }
    }();
    node_list nodes(alloc);
    uint32_t offset = 0;
    std::conditional_t<kKept, step_table, no_steps> steps(columns + 2);
    auto run_trace = [&](int32_t row, int32_t column, kv_backtrack backtrack) {
        if constexpr (kKept)
            trace_kept(rows, codes, steps, row, column, backtrack, capacity, chain, &offset);
        else
            trace(rows, codes, row, column, backtrack, capacity, chain, &offset);
    };

    // Contour starts: the left border of an object met in an even row,
    // looked at in column pairs.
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
            run_trace(node->row, node->column, node->backtrack);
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
            // A position to delete turns background (counted when it was
            // not already); one to keep loses its contour mark. Written
            // without branches, the stores made in every case.
            auto decide = [&](const pending& p) {
                uint8_t& pixel = rows[p.row][p.column];
                if constexpr (!kKept) {
                    if (deletion[p.code]) {
                        if (pixel != 1) {
                            pixel = 1;
                            ++removed;
                        }
                    } else if (pixel == 2) {
                        pixel = 0;
                    }
                    return;
                }
                const uint8_t value = pixel;
                const bool del = deletion[p.code] != 0;
                const bool turned = del && value != 1;
                pixel = del ? uint8_t(1) : value == 2 ? uint8_t(0) : value;
                codes.toggle_if(p.row, p.column, turned);
                removed += turned;
            };
            uint32_t k = 0;
            walk_chain(chain, node, [&](int32_t r, int32_t c) {
                const pending p = {r, c, codes.at(r, c)};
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
                uint8_t& pixel = rows[r][c];
                if constexpr (!kKept) {
                    if (pixel == 1 && restore[codes.at(r, c)]) {
                        pixel = 0;
                        --removed;
                    }
                    return true;
                }
                const uint8_t value = pixel;
                const bool back = value == 1 && restore[codes.at(r, c)] != 0;
                pixel = back ? uint8_t(0) : value;
                codes.toggle_if(r, c, back);
                removed -= back;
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
                        // Not background and not a one-pixel hole: a pixel
                        // outside the map is background, so the code is
                        // read only inside it.
                        if (value_at(rows, row_count, columns, y, x) != 1 && codes.at(y, x) != 0) {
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
            run_trace(node.row, node.column, node.backtrack);
            node.length = offset - node.offset;
        }
    }
    return KV_OK;
}

}  // namespace

void kv_contour_trace(uint8_t* const* rows, uint32_t row_count, uint32_t columns, int32_t row, int32_t column,
                      kv_backtrack backtrack, uint32_t capacity, uint8_t* chain, uint32_t* offset)
{
    trace(rows, direct_codes{rows, row_count, columns}, row, column, backtrack, capacity, chain, offset);
}

kv_status kv_skeleton_thin(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc)
{
    return thin<kept_codes>(rows, row_count, columns, alloc);
}

kv_status kv_skeleton_thin_plain(uint8_t* const* rows, uint32_t row_count, uint32_t columns, kv_alloc_fn alloc)
{
    return thin<direct_codes>(rows, row_count, columns, alloc);
}
