#include "image/enhance/kv_stft_enhance.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/kv_clones.h"
#include "image/enhance/kv_stft_bank.h"
#include "image/fft/kv_fft.h"
#include "image/filters/kv_smooth3x3.h"

namespace {

// Per transform size: the bank, the transforms and the divisor that undoes
// the scale of a round trip ((p - 128) * 8192 comes back divided by N^2).
template <int N>
struct Size;

template <>
struct Size<16> {
    static const kv_stft_bank& bank() { return kv_stft_bank16; }
    static void forward(const int32_t* b, int32_t* re, int32_t* im) { kv_fft2d_forward16(b, re, im); }
    static void inverse(const int32_t* re, int32_t* im, int32_t* b) { kv_fft2d_inverse16(re, im, b, im); }
    static constexpr int32_t kDivisor = 32;
};

template <>
struct Size<32> {
    static const kv_stft_bank& bank() { return kv_stft_bank32; }
    static void forward(const int32_t* b, int32_t* re, int32_t* im) { kv_fft2d_forward32(b, re, im); }
    // Only the centre rows of a block are read back, so only they are
    // transformed back.
    static void inverse(const int32_t* re, int32_t* im, int32_t* b) { kv_fft2d_inverse32_centre(re, im, b, im); }
    static constexpr int32_t kDivisor = 8;
};

// Extra applications of a 32-point filter by local quality.
int extra_applications(uint8_t quality)
{
    return quality < 31 ? 2 : quality <= 75 ? 1 : 0;
}

bool in_mask(const uint8_t* block_mask, uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, uint32_t y,
             uint32_t x)
{
    const uint32_t my = y / cell, mx = x / cell;
    return my < mask_rows && mx < mask_cols && block_mask[size_t(my) * mask_cols + mx] != 0;
}

// The filtered value, saturated to a signed byte: a strong ridge stays the
// strongest negative value instead of wrapping round to a valley.
int8_t to_signed_byte(int32_t v)
{
    return int8_t(std::clamp(v, -128, 127));
}

// The filter applied `applications` times to every spectrum entry, each
// time a product with the gain shifted right by 8. With the count fixed at
// compile time the loop has no inner loop left and runs several entries per
// vector instruction; the arithmetic of each entry is the same.
template <int Fixed = 0>
void apply_gains(const uint8_t* gains, const int32_t* re, const int32_t* im, int32_t* fre, int32_t* fim, int n,
                 int applications = Fixed)
{
    for (int e = 0; e < n; ++e) {
        int32_t r = re[e], m = im[e];
        for (int a = 0; a < (Fixed ? Fixed : applications); ++a) {
            r = (gains[e] * r) >> 8;
            m = (gains[e] * m) >> 8;
        }
        fre[e] = r;
        fim[e] = m;
    }
}

// The gain products of one to three applications, built for the baseline and
// for AVX2 (eight entries per multiply); the same arithmetic per entry.
KV_AVX2_CLONES_FLATTEN void apply_gains_1(const uint8_t* gains, const int32_t* re, const int32_t* im,
                                          int32_t* fre, int32_t* fim, int n)
{
    apply_gains<1>(gains, re, im, fre, fim, n);
}
KV_AVX2_CLONES_FLATTEN void apply_gains_2(const uint8_t* gains, const int32_t* re, const int32_t* im,
                                          int32_t* fre, int32_t* fim, int n)
{
    apply_gains<2>(gains, re, im, fre, fim, n);
}
KV_AVX2_CLONES_FLATTEN void apply_gains_3(const uint8_t* gains, const int32_t* re, const int32_t* im,
                                          int32_t* fre, int32_t* fim, int n)
{
    apply_gains<3>(gains, re, im, fre, fim, n);
}

// The block's samples, scaled: (p - 128) * 8192, 0 outside the image. A
// block that lies wholly inside is read without a test per sample.
template <bool Fast>
void fill_block(const uint8_t* image, uint32_t rows, uint32_t cols, int top, int left, int step, int n,
                int32_t* block)
{
    if (Fast && top >= 0 && left >= 0 && int64_t(top) + int64_t(step) * (n - 1) < int64_t(rows) &&
        int64_t(left) + int64_t(step) * (n - 1) < int64_t(cols)) {
        for (int i = 0; i < n; ++i) {
            const uint8_t* line = image + size_t(top + step * i) * cols + size_t(left);
            int32_t* out = block + i * n;
            if (step == 1)
                for (int j = 0; j < n; ++j)
                    out[j] = (int32_t(line[j]) - 128) * 8192;
            else
                for (int j = 0; j < n; ++j)
                    out[j] = (int32_t(line[step * j]) - 128) * 8192;
        }
        return;
    }
    if (Fast) {
        // A block over the edge: the samples inside form a range of columns
        // j0 .. j1 - 1 in each row inside; everything else is 0.
        int j0 = 0, j1 = n;
        while (j0 < n && left + step * j0 < 0)
            ++j0;
        while (j1 > j0 && int64_t(left) + int64_t(step) * (j1 - 1) >= int64_t(cols))
            --j1;
        for (int i = 0; i < n; ++i) {
            const int y = top + step * i;
            int32_t* out = block + i * n;
            if (y < 0 || y >= int(rows) || j0 >= j1) {
                std::fill(out, out + n, 0);
                continue;
            }
            const uint8_t* line = image + size_t(y) * cols;
            std::fill(out, out + j0, 0);
            for (int j = j0; j < j1; ++j)
                out[j] = (int32_t(line[size_t(left + step * j)]) - 128) * 8192;
            std::fill(out + j1, out + n, 0);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int y = top + step * i;
        for (int j = 0; j < n; ++j) {
            const int x = left + step * j;
            const bool inside = y >= 0 && y < int(rows) && x >= 0 && x < int(cols);
            block[i * n + j] = inside ? (int32_t(image[size_t(y) * cols + size_t(x)]) - 128) * 8192 : 0;
        }
    }
}

template <int N, bool Fast>
kv_status enhance(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                  const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality, uint32_t mask_rows,
                  uint32_t mask_cols, uint32_t cell, int8_t* dst, int32_t step, kv_alloc_fn alloc)
{
    constexpr int H = N / 2 + 1;
    constexpr int kCentre = N / 2;  // centre samples per side
    constexpr int kMaxSamples = kCentre * kCentre;
    const kv_stft_bank& bank = Size<N>::bank();

    if (!src || !period || !orientation || !block_mask || !dst || (N == 32 && !quality) || cell == 0 ||
        (step != 1 && step != 2) || static_cast<const void*>(src) == static_cast<const void*>(dst))
        return KV_ERR_BAD_ARGUMENT;
    const size_t pixels = size_t(rows) * cols;
    if (pixels)
        std::memset(dst, 0, pixels);
    if (pixels == 0)
        return KV_OK;

    // Fast form of 32-point blocks: the forward transforms wait until eight
    // blocks are at hand and run together, one block to a vector lane
    // (kv_fft2d_forward32_x8); the inverse transforms wait until eight
    // filtered spectra are at hand (from one block or several) and run
    // together the same way (kv_fft2d_inverse32_centre_x8). Each gives the
    // integers its own transform gives. Every centre pixel belongs to one
    // filter group of one block, so the order in which the groups are
    // written out does not change the destination.
    constexpr bool kBatched = Fast && N == 32;
    constexpr int kBatch = kBatched ? 8 : 1;
    constexpr size_t kBatchRows = 16 * 32 * 8;  // the batch's centre rows
    constexpr size_t kBatchWork = std::max(KV_FFT_INVERSE32_CENTRE_X8_WORK, KV_FFT_FORWARD32_X8_WORK);
    // Batched form: a block waiting for its forward transform, with its
    // centre samples sorted by filter.
    struct Stashed {
        uint32_t y0, x0;
        int count;
        uint32_t order[kMaxSamples];
        uint16_t group_length[kMaxSamples];
    };
    kv_work_mem work(alloc);
    int32_t* blocks = work.take<int32_t>(size_t(N) * N * kBatch);
    int32_t* re = work.take<int32_t>(size_t(N) * H * kBatch * 2);
    int32_t* im = re ? re + size_t(N) * H * kBatch : nullptr;
    int32_t* fre = work.take<int32_t>(size_t(N) * H * kBatch);
    int32_t* fim = work.take<int32_t>(size_t(N) * H * kBatch);
    // Batched form: the centre rows, then the transforms' work.
    int32_t* batch_rows = kBatched ? work.take<int32_t>(kBatchRows + kBatchWork) : nullptr;
    Stashed* stash = kBatched ? work.take<Stashed>(kBatch) : nullptr;
    // Fast form: the decoded masks of the last filters met, one slot each
    // by a hash of period and orientation class (a mask is a function of
    // the two alone, so a slot holding the class pair is reused as is).
    constexpr int kMaskSlots = 16;
    uint8_t* gains = work.take<uint8_t>(size_t(bank.entries) * (Fast ? kMaskSlots : 1));
    int mask_tag[kMaskSlots];
    std::fill(mask_tag, mask_tag + kMaskSlots, -1);
    uint8_t* smoothed = step == 2 ? work.take<uint8_t>(pixels) : nullptr;
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // Lanes of a batch not filled run on zeros, never on unset memory.
    if constexpr (kBatched) {
        std::memset(blocks, 0, sizeof(int32_t) * size_t(N) * N * kBatch);
        std::memset(fre, 0, sizeof(int32_t) * size_t(N) * H * kBatch);
        std::memset(fim, 0, sizeof(int32_t) * size_t(N) * H * kBatch);
    }
    int stashed = 0;

    // The filter groups waiting in the batch: block corner and the group's
    // centre sample indices.
    struct Pending {
        uint32_t y0, x0;
        int count;
        uint8_t index[kMaxSamples];
    };
    Pending pending[kBatch];
    int waiting = 0;
    auto flush = [&] {
        if constexpr (kBatched) {
            if (waiting == 0)
                return;
            kv_fft2d_inverse32_centre_x8(fre, fim, batch_rows, batch_rows + kBatchRows);
            // Everything the loop reads besides the samples is held in
            // locals: a byte store may alias any captured value.
            const size_t row_step = size_t(step) * cols;
            const size_t column_step = size_t(step);
            for (int j = 0; j < waiting; ++j) {
                const Pending& p = pending[j];
                const int32_t* lane = batch_rows + (N / 4) * 8 + j;  // centre column 0 of lane j
                int8_t* corner = dst + size_t(p.y0) * cols + p.x0;
                const uint8_t* index = p.index;
                const int n = p.count;
                for (int k = 0; k < n; ++k) {
                    const int ci = index[k] / kCentre, cj = index[k] % kCentre;
                    const int32_t v = lane[(ci * N + cj) * 8] / Size<N>::kDivisor;
                    corner[size_t(ci) * row_step + size_t(cj) * column_step] = to_signed_byte(v);
                }
            }
            waiting = 0;
        }
    };

    const uint8_t* image = src;
    if (step == 2) {
        const kv_status st = kv_filter_smooth3x3<uint8_t>(src, rows, cols, smoothed, kv_smooth_kernel::binomial, alloc);
        if (st != KV_OK)
            return st;
        image = smoothed;
    }

    const int side = kCentre * step;  // pixels covered by a block's centre
    const int lead = (N / 4) * step;  // from the first sample to the centre
    const uint32_t far = uint32_t(side - 1), mid = uint32_t(side / 2);
    // Centre samples of a block, sorted by filter: key << 8 | sample index.
    // The samples arrive in index order, so a stable counting sort by key
    // gives the order a full sort of the packed values would.
    constexpr int kKeys = KV_STFT_PERIOD_CLASSES * (N == 32 ? 3 : 1) * 16;
    uint32_t order_one[kMaxSamples];
    uint32_t unsorted[kMaxSamples];
    uint16_t key_start[kKeys + 1];
    // Fast form: per-key counts kept at zero between blocks, and the keys
    // met in a block listed once each.
    uint16_t key_count[kKeys] = {};
    uint16_t keys_met[kMaxSamples];
    // Fast form: the samples of each key met, in ascending key order (the
    // lengths of the runs of equal keys in the sorted order).
    uint16_t group_length_one[kMaxSamples];
    // Fast form: the parts of a key by byte value (period class, the extra
    // applications' classes by quality, orientation class).
    uint8_t period_key[256], quality_key[256], orient_key[256];
    if (Fast)
        for (int v = 0; v < 256; ++v) {
            period_key[v] = uint8_t(kv_stft_period_class(v));
            quality_key[v] = uint8_t(N == 32 ? KV_STFT_PERIOD_CLASSES * extra_applications(uint8_t(v)) : 0);
            orient_key[v] = uint8_t(kv_stft_orient_class(uint8_t(v)));
        }

    // The filter groups of one block: each group's filtered spectrum is
    // transformed back (at once or in the batch) and its samples written.
    // false when a filter cannot be decoded.
    auto groups = [&](const uint32_t* order, const uint16_t* group_length, int count, uint32_t y0, uint32_t x0,
                      const int32_t* re, const int32_t* im, int32_t* block) -> bool {
        for (int first = 0, group = 0; first < count; ++group) {
            const uint32_t key = order[first] >> 8;
            int last = first + 1;
            if (Fast)
                last = first + group_length[group];
            else
                while (last < count && order[last] >> 8 == key)
                    ++last;
            const int o = int(key % 16), c = int(key / 16) % KV_STFT_PERIOD_CLASSES;
            const int applications = 1 + int(key / 16) / KV_STFT_PERIOD_CLASSES;
            if (Fast) {
                const int slot = (c * 5 + o) & (kMaskSlots - 1);
                uint8_t* mask = gains + size_t(slot) * size_t(bank.entries);
                if (mask_tag[slot] != c * 16 + o) {
                    mask_tag[slot] = -1;
                    if (!kv_stft_mask(bank, c, o, mask))
                        return false;
                    mask_tag[slot] = c * 16 + o;
                }
                int32_t* out_re = fre + size_t(waiting) * N * H;
                int32_t* out_im = fim + size_t(waiting) * N * H;
                switch (applications) {
                case 1: apply_gains_1(mask, re, im, out_re, out_im, N * H); break;
                case 2: apply_gains_2(mask, re, im, out_re, out_im, N * H); break;
                case 3: apply_gains_3(mask, re, im, out_re, out_im, N * H); break;
                default: apply_gains(mask, re, im, out_re, out_im, N * H, applications); break;
                }
                if constexpr (kBatched) {
                    Pending& p = pending[waiting++];
                    p.y0 = y0;
                    p.x0 = x0;
                    p.count = last - first;
                    for (int k = first; k < last; ++k)
                        p.index[k - first] = uint8_t(order[k] & 0xFF);
                    if (waiting == kBatch)
                        flush();
                    first = last;
                    continue;
                }
            } else {
                if (!kv_stft_mask(bank, c, o, gains))
                    return false;
                switch (applications) {
                case 1: apply_gains<1>(gains, re, im, fre, fim, N * H); break;
                case 2: apply_gains<2>(gains, re, im, fre, fim, N * H); break;
                case 3: apply_gains<3>(gains, re, im, fre, fim, N * H); break;
                default: apply_gains(gains, re, im, fre, fim, N * H, applications); break;
                }
            }
            Size<N>::inverse(fre, fim, block);
            for (int k = first; k < last; ++k) {
                const int index = int(order[k] & 0xFF);
                const int ci = index / kCentre, cj = index % kCentre;
                const int32_t v = block[(N / 4 + ci) * N + N / 4 + cj] / Size<N>::kDivisor;
                dst[size_t(y0 + uint32_t(step * ci)) * cols + x0 + uint32_t(step * cj)] = to_signed_byte(v);
            }
            first = last;
        }
        return true;
    };
    // The waiting blocks' forward transforms, then their filter groups.
    auto run_stash = [&]() -> bool {
        if constexpr (kBatched) {
            if (stashed == 0)
                return true;
            kv_fft2d_forward32_x8(blocks, re, im, batch_rows + kBatchRows);
            const int waiting_blocks = stashed;
            stashed = 0;
            for (int b = 0; b < waiting_blocks; ++b) {
                const Stashed& st = stash[b];
                if (!groups(st.order, st.group_length, st.count, st.y0, st.x0, re + size_t(b) * N * H,
                            im + size_t(b) * N * H, nullptr))
                    return false;
            }
        }
        return true;
    };

    for (uint32_t y0 = 0; y0 < rows; y0 += uint32_t(side)) {
        for (uint32_t x0 = 0; x0 < cols; x0 += uint32_t(side)) {
            if (!in_mask(block_mask, mask_rows, mask_cols, cell, y0, x0) &&
                !in_mask(block_mask, mask_rows, mask_cols, cell, y0, x0 + far) &&
                !in_mask(block_mask, mask_rows, mask_cols, cell, y0 + far, x0) &&
                !in_mask(block_mask, mask_rows, mask_cols, cell, y0 + far, x0 + far) &&
                !in_mask(block_mask, mask_rows, mask_cols, cell, y0 + mid, x0 + mid))
                continue;

            // Batched form: the block, its sorted samples and its group
            // lengths go straight to its place among the waiting blocks.
            int32_t* block = blocks + (kBatched ? size_t(stashed) * N * N : 0);
            uint32_t* order = kBatched ? stash[stashed].order : order_one;
            uint16_t* group_length = kBatched ? stash[stashed].group_length : group_length_one;
            const int top = int(y0) - lead, left = int(x0) - lead;
            fill_block<Fast>(image, rows, cols, top, left, step, N, block);

            int count = 0;
            if (Fast) {
                // The same keys from the three tables, the row's columns
                // inside the image counted once.
                int width = 0;
                while (width < kCentre && x0 + uint32_t(step * width) < cols)
                    ++width;
                for (int ci = 0; ci < kCentre; ++ci) {
                    const uint32_t y = y0 + uint32_t(step * ci);
                    if (y >= rows)
                        break;
                    const size_t row = size_t(y) * cols + x0;
                    for (int cj = 0; cj < width; ++cj) {
                        const size_t at = row + size_t(step * cj);
                        const uint32_t key = uint32_t(period_key[period[at]] + quality_key[N == 32 ? quality[at] : 0]) *
                                                 16 +
                                             orient_key[orientation[at]];
                        unsorted[count++] = key << 8 | uint32_t(ci * kCentre + cj);
                    }
                }
            } else {
                for (int ci = 0; ci < kCentre; ++ci) {
                    const uint32_t y = y0 + uint32_t(step * ci);
                    if (y >= rows)
                        break;
                    for (int cj = 0; cj < kCentre; ++cj) {
                        const uint32_t x = x0 + uint32_t(step * cj);
                        if (x >= cols)
                            break;
                        const size_t at = size_t(y) * cols + x;
                        int key = kv_stft_period_class(period[at]);
                        if (N == 32)
                            key += KV_STFT_PERIOD_CLASSES * extra_applications(quality[at]);
                        key = key * 16 + kv_stft_orient_class(orientation[at]);
                        unsorted[count++] = uint32_t(key) << 8 | uint32_t(ci * kCentre + cj);
                    }
                }
            }
            if (count == 0)
                continue;
            if (Fast) {
                // The same stable counting sort over the keys that occur:
                // a key's first slot is the number of samples with smaller
                // keys, summed over the keys met in ascending order (a block
                // meets a handful of its kKeys keys).
                // Neighbouring samples mostly share a key: counted and
                // placed by runs, so a count is not stored and loaded again
                // for every sample.
                int met = 0;
                for (int k = 0; k < count;) {
                    const uint32_t key = unsorted[k] >> 8;
                    int end = k + 1;
                    while (end < count && unsorted[end] >> 8 == key)
                        ++end;
                    if (key_count[key] == 0)
                        keys_met[met++] = uint16_t(key);
                    key_count[key] = uint16_t(key_count[key] + (end - k));
                    k = end;
                }
                for (int i = 1; i < met; ++i) {
                    const uint16_t key = keys_met[i];
                    int j = i;
                    for (; j > 0 && keys_met[j - 1] > key; --j)
                        keys_met[j] = keys_met[j - 1];
                    keys_met[j] = key;
                }
                uint16_t slot = 0;
                for (int i = 0; i < met; ++i) {
                    const uint16_t n = key_count[keys_met[i]];
                    group_length[i] = n;
                    key_count[keys_met[i]] = slot;
                    slot = uint16_t(slot + n);
                }
                for (int k = 0; k < count;) {
                    const uint32_t key = unsorted[k] >> 8;
                    uint16_t at = key_count[key];
                    for (; k < count && unsorted[k] >> 8 == key; ++k)
                        order[at++] = unsorted[k];
                    key_count[key] = at;
                }
                for (int i = 0; i < met; ++i)
                    key_count[keys_met[i]] = 0;
            } else {
                std::fill(key_start, key_start + kKeys + 1, uint16_t{0});
                for (int k = 0; k < count; ++k)
                    ++key_start[(unsorted[k] >> 8) + 1];
                for (int k = 1; k <= kKeys; ++k)
                    key_start[k] = uint16_t(key_start[k] + key_start[k - 1]);
                for (int k = 0; k < count; ++k)
                    order[key_start[unsorted[k] >> 8]++] = unsorted[k];
            }

            if constexpr (kBatched) {
                Stashed& st = stash[stashed++];
                st.y0 = y0;
                st.x0 = x0;
                st.count = count;
                if (stashed == kBatch && !run_stash()) {
                    flush();  // the groups filtered so far are written, as the plain form has them
                    return KV_ERR_FAILURE;
                }
            } else {
                Size<N>::forward(block, re, im);
                if (!groups(order, group_length, count, y0, x0, re, im, block))
                    return KV_ERR_FAILURE;
            }
        }
    }

    if (!run_stash()) {
        flush();
        return KV_ERR_FAILURE;
    }

    flush();

    if (step == 2)
        return kv_filter_expand3x3_i8(dst, rows, cols, dst, alloc);
    return KV_OK;
}

}  // namespace

kv_status kv_enhance_stft16(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                            const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                            uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst, int32_t step,
                            kv_alloc_fn alloc)
{
    return enhance<16, true>(src, rows, cols, period, orientation, block_mask, quality, mask_rows, mask_cols, cell,
                             dst, step, alloc);
}

kv_status kv_enhance_stft32(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                            const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                            uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst, kv_alloc_fn alloc)
{
    return enhance<32, true>(src, rows, cols, period, orientation, block_mask, quality, mask_rows, mask_cols, cell,
                             dst, 1, alloc);
}

kv_status kv_enhance_stft16_plain(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                                  const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                                  uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst, int32_t step,
                                  kv_alloc_fn alloc)
{
    return enhance<16, false>(src, rows, cols, period, orientation, block_mask, quality, mask_rows, mask_cols, cell,
                              dst, step, alloc);
}

kv_status kv_enhance_stft32_plain(const uint8_t* src, uint32_t rows, uint32_t cols, const uint8_t* period,
                                  const uint8_t* orientation, const uint8_t* block_mask, const uint8_t* quality,
                                  uint32_t mask_rows, uint32_t mask_cols, uint32_t cell, int8_t* dst,
                                  kv_alloc_fn alloc)
{
    return enhance<32, false>(src, rows, cols, period, orientation, block_mask, quality, mask_rows, mask_cols, cell,
                              dst, 1, alloc);
}
