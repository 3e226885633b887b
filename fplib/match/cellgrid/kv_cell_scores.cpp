// Scores of a pose: the quick score that guides the search, and the 27
// scores of the final pose with their histogram entropies and medians.
#include <algorithm>
#include <cstdlib>

#include "core/kv_clones.h"
#include "core/kv_fixed.h"
#include "match/cellgrid/kv_cell_match.h"
#include "match/ehm/kv_ehm_match.h"

// The row pass of the pose scores is built for the baseline and for AVX2.

namespace {

// Floor of a value, divided by 32 (whole cells of a translation).
int32_t whole_cells(int32_t t)
{
    return t >> 5;
}

// |signed byte of the difference| of two orientations, 0..128.
int32_t orientation_distance(uint8_t p, uint8_t r)
{
    const int32_t d = int8_t(uint8_t(p - r));
    return d < 0 ? -d : d;
}

int32_t at_least_zero(int32_t v)
{
    return v > 0 ? v : 0;
}


// sqrt(sqrt(4096 n) * 59), the weight of the number of compared cells.
uint32_t overlap_weight(uint32_t n)
{
    return kv_isqrt(kv_isqrt(4096u * n) * 59u);
}

// round(1000 * log2(p / 1000)) for a share p of 1..1000 per mille, found
// with integers only. p / 1000 = m * 2^-e with m in [1, 2) held to 31
// fraction bits (floored); the fraction bits of log2(m) come from squaring m
// 24 times (a square that reaches 2 is halved and gives a 1 bit). Every floor
// makes the computed logarithm smaller, and the bits left out weigh less than
// 2^-24, so it lies below the true one by less than 2^-24 + 2^-27: 1000 times
// that is less than 1125 units of 2^-24. The table below is only built when
// every value lies further than 2048 such units from a rounding tie, so each
// entry is the exact rounding (the tests check them against exact bounds).
struct log2_estimate {
    int32_t rounded;
    int64_t distance;  // from the nearest tie, in units of 2^-24
};

constexpr log2_estimate log2_permille_estimate(uint32_t p)
{
    uint32_t e = 0;
    while ((uint64_t{p} << e) < 1000)
        ++e;
    uint64_t m = (uint64_t{p} << (e + 31)) / 1000;
    int64_t bits = 0;
    for (int b = 0; b < 24; ++b) {
        m = (m * m) >> 31;
        bits <<= 1;
        if (m >= (uint64_t{2} << 31)) {
            m >>= 1;
            bits |= 1;
        }
    }
    const int64_t scaled = 1000 * (bits - (int64_t{e} << 24)) + (int64_t{1} << 23);
    const int64_t within = scaled & ((int64_t{1} << 24) - 1);
    const int64_t to_tie = within < (int64_t{1} << 23) ? within : (int64_t{1} << 24) - within;
    return {int32_t(scaled >> 24), to_tie};  // >> floors negative values
}

// Knots of 1000 * log2(p / 1000) at the shared knot shares, computed once at
// compile time from the formula itself.
constexpr kv_log2_knots make_log2_knots()
{
    kv_log2_knots k{};
    for (int i = 0; i < KV_LOG2_KNOTS; ++i)
        k.value[i] = log2_permille_estimate(uint32_t(kv_log2_knot_shares[i])).rounded;
    return k;
}

constexpr bool knots_round_exactly()
{
    for (int i = 0; i < KV_LOG2_KNOTS; ++i)
        if (log2_permille_estimate(uint32_t(kv_log2_knot_shares[i])).distance <= 2048)
            return false;
    return true;
}

static_assert(knots_round_exactly(), "a knot of the logarithm lies too close to a rounding tie");
constexpr kv_log2_knots kLog2 = make_log2_knots();
static_assert(kLog2.value[0] == -9966 && kLog2.value[13] == -152 && kLog2.value[KV_LOG2_KNOTS - 1] == 0);

}  // namespace

uint32_t kv_cell_pose_score(const kv_cell_render* q, const kv_cell_render* probe, int32_t t1, int32_t t2,
                            uint32_t* count)
{
    const int32_t rr = int32_t(q->rows), rc = int32_t(q->columns);
    const int32_t br = int32_t(probe->rows), bc = int32_t(probe->columns);
    const int32_t ox = whole_cells(t1) - (rc - bc) / 2;
    const int32_t oy = whole_cells(t2) - (rr - br) / 2;
    const int32_t y0 = std::max(oy, 0), y1 = std::min(rr - 1 + oy, br - 1);
    const int32_t x0 = std::max(ox, 0), x1 = std::min(rc - 1 + ox, bc - 1);
    *count = 0;
    // A single row or column of overlap counts as none.
    if (y1 <= y0 || x1 <= x0)
        return 0;
    uint32_t n = 0;
    uint64_t sum = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* b = probe->entries + std::size_t(y) * probe->stride * 2;
        const uint8_t* r = q->entries + std::size_t(y - oy) * q->stride * 2;
        uint32_t row_n = 0, row_sum = 0;
        const uint8_t* bp = b + 2 * x0;
        const uint8_t* rp = r + std::size_t(x0 - ox) * 2;
        const int32_t width = x1 - x0 + 1;
        // Branch-free so that it vectorises: a pair counts only when both
        // frequencies are non-zero.
        for (int32_t x = 0; x < width; ++x) {
            const int32_t bo = bp[2 * x], bf = bp[2 * x + 1], ro = rp[2 * x], rf = rp[2 * x + 1];
            const int32_t both = int32_t(bf != 0) & int32_t(rf != 0);
            const int32_t dori = int8_t(uint8_t(bo - ro));
            const int32_t so = std::max(21 - std::abs(dori), 0);
            const int32_t sf = std::max(21 - std::abs(bf - rf), 0);
            row_n += uint32_t(both);
            row_sum += uint32_t(both * so * sf);
        }
        n += row_n;
        sum += row_sum;
    }
    *count = n;
    const uint32_t n20 = std::max(n, 20u);
    const uint64_t agreement = (32768 * sum / (441 * uint64_t{n20})) >> 1;
    return uint32_t(agreement * overlap_weight(n20));
}

int32_t kv_cell_log2_permille(int32_t p) { return kv_log2_permille(p, kLog2); }

uint16_t kv_cell_grid_entropy(const uint32_t* histogram, uint32_t bins, uint32_t group)
{
    return uint16_t(kv_histogram_entropy_grouped(histogram, bins, group, kLog2));
}

uint16_t kv_cell_histogram_median(const uint32_t* h)
{
    uint32_t total = 0;
    for (int i = 0; i < 22; ++i)
        total += h[i];
    if (total < 1)
        return 0;
    const uint32_t half = (total + 1) >> 1;
    uint32_t before = 0;
    for (uint32_t i = 0; i < 22; ++i) {
        const uint32_t running = before + h[i];
        if (running >= half) {
            if (running == before)
                return uint16_t(16 * i);
            // The position inside the bin by linear interpolation; the
            // halved total may lie before the bin's start.
            const int64_t inside = 16 * (int64_t(total >> 1) - int64_t(before)) / int64_t(running - before);
            return uint16_t(16 * int64_t(i) + inside);
        }
        before = running;
    }
    return 65535;
}

namespace {

// The reference cell under each probe cell of a row: the index of cell
// (ry, rx) of the reference, or -1 outside it. Built for the baseline and for
// AVX2 on x86-64 (the loader picks the one the processor runs); both compute
// the same integers.
KV_AVX2_CLONES
void reference_row(const kv_cell_pose_coeffs& k, int32_t i, int32_t ox, int32_t columns, int32_t ref_rows,
                   int32_t ref_columns, int32_t* index)
{
    for (int32_t c = 0; c < columns; ++c) {
        const int32_t j = c - ox;
        const int32_t rx = kv_cell_round(k.x0 + k.c * j + k.s * i);
        const int32_t ry = kv_cell_round(k.y0 - k.s * j + k.c * i);
        const bool inside = rx >= 0 && rx < ref_columns && ry >= 0 && ry < ref_rows;
        index[c] = inside ? ry * ref_columns + rx : -1;
    }
}

// A term's score max(0, tolerance - d) for every byte difference d.
void tolerance_table(int32_t tolerance, int32_t* table, int32_t entries)
{
    for (int32_t d = 0; d < entries; ++d)
        table[d] = at_least_zero(tolerance - d);
}

// The pairs of one probe row that enter the scores: the six feature bytes of
// the probe cell and of the reference cell (its orientation turned by the
// pose), in column order.
struct row_pairs {
    uint8_t p[6][256];
    uint8_t q[6][256];
    uint32_t n;
};

// A row's sums, and per pair the terms its histograms need. With every
// tolerance of the sums at most 255 a pair's agreement is at most 255 * 255
// and each product below at most 255 * 255 * 255 * 255 < 2^32, and a row of
// at most 255 pairs keeps every sum under 2^32: 32-bit lanes hold them.
struct row_sums {
    uint32_t s_of, s_o_f, d_fo, s_o, s_f, s_d, s_c, s_k, d_d, e_e, k_k, c_c;
};

// Per pair of a row, what the strength sum and the histograms take: the
// histogram bins of the frequency distance, the orientation distance and the
// agreement, and the strength difference.
struct row_terms {
    uint8_t frequency_bin[256];
    uint8_t orientation_bin[256];
    uint8_t agreement_bin[256];
    uint8_t strength_difference[256];
};

// Histogram bin of a byte difference, 0..21.
inline uint32_t difference_bin(int32_t d)
{
    return uint32_t(std::min(d * 22 >> 8, 21));
}

KV_AVX2_CLONES
void sum_row(const row_pairs& rp, const kv_cell_match_params& w, row_sums* out, row_terms* __restrict terms)
{
    const uint32_t count = rp.n;
    const int32_t to = w.orientation_tolerance, tf = w.frequency_tolerance, td = w.dominance_tolerance;
    const int32_t tc = w.coherence_tolerance, tk = w.contrast_tolerance;
    uint32_t s_of = 0, s_o_f = 0, d_fo = 0, s_o = 0, s_f = 0, s_d = 0, s_c = 0, s_k = 0;
    uint32_t d_d = 0, e_e = 0, k_k = 0, c_c = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = (int32_t(rp.p[KV_CELL_ORIENTATION][i]) - rp.q[KV_CELL_ORIENTATION][i]) & 255;
        const int32_t dori = v < 128 ? v : 256 - v;  // |signed byte of the difference|
        const int32_t df = std::abs(int32_t(rp.p[KV_CELL_FREQUENCY][i]) - rp.q[KV_CELL_FREQUENCY][i]);
        const uint32_t pd = rp.p[KV_CELL_DOMINANCE][i], qd = rp.q[KV_CELL_DOMINANCE][i];
        const uint32_t pc = rp.p[KV_CELL_COHERENCE][i], qc = rp.q[KV_CELL_COHERENCE][i];
        const uint32_t ps = rp.p[KV_CELL_STRENGTH][i], qs = rp.q[KV_CELL_STRENGTH][i];
        const uint32_t pk = rp.p[KV_CELL_CONTRAST][i], qk = rp.q[KV_CELL_CONTRAST][i];
        const int32_t so = std::max(to - dori, 0);
        const int32_t sf = std::max(tf - df, 0);
        const uint32_t sof = uint32_t(so * sf);
        s_of += sof;
        s_o_f += uint32_t(so + sf);
        d_fo += uint32_t(df * dori);
        s_o += uint32_t(so);
        s_f += uint32_t(sf);
        s_d += uint32_t(std::max(td - std::abs(int32_t(pd) - int32_t(qd)), 0));
        s_c += uint32_t(std::max(tc - std::abs(int32_t(pc) - int32_t(qc)), 0));
        s_k += uint32_t(std::max(tk - std::abs(int32_t(pk) - int32_t(qk)), 0));
        d_d += (pd * qd * sof) >> 8;
        e_e += (ps * qs * sof) >> 8;
        k_k += (pk * qk * sof) >> 8;
        c_c += (pc * qc * sof) >> 8;
        terms->frequency_bin[i] = uint8_t(difference_bin(df));
        terms->orientation_bin[i] = uint8_t(difference_bin(dori));
        terms->agreement_bin[i] = uint8_t(std::min(sof / 21, 21u));
        terms->strength_difference[i] = uint8_t(std::abs(int32_t(ps) - int32_t(qs)));
    }
    *out = {s_of, s_o_f, d_fo, s_o, s_f, s_d, s_c, s_k, d_d, e_e, k_k, c_c};
}

}  // namespace

void kv_cell_scores_from_sums(const kv_cell_score_sums& s, const kv_cell_match_params* w, uint16_t* scores)
{
    if (int32_t(s.n) < w->min_overlap)
        return;

    const uint64_t n20 = std::max(s.n, 20u);
    auto store = [&](int index, uint64_t v) { scores[index] = uint16_t(v); };
    // Overall score: agreement of orientation and frequency, weighted by the
    // number of compared cells itself.
    const uint64_t tol = uint64_t(int64_t(w->frequency_tolerance) * w->orientation_tolerance) * n20;
    const uint64_t agreement = tol ? (32768 * s.s_of / tol) >> 1 : 0;
    const uint64_t p = overlap_weight(s.n) * agreement;
    store(0, p <= 8388607 ? p >> 8 : 32767);
    store(1, s.n);
    store(2, s.s_of / n20);
    store(3, 256 * s.s_o_f / n20);
    store(4, kv_isqrt(uint32_t(64 * s.d_fo / n20)));
    const uint32_t h1 = kv_cell_grid_entropy(s.hist_probe, 32, 1),
                   h2 = kv_cell_grid_entropy(s.hist_ref, 32, 1);
    const uint32_t h3 = kv_cell_grid_entropy(s.hist_probe, 32, 4),
                   h4 = kv_cell_grid_entropy(s.hist_ref, 32, 4);
    auto spread = [](uint32_t x, uint32_t y) {
        const uint64_t d = x > y ? x - y : y - x;
        return kv_isqrt(uint32_t(65536 * d / (uint64_t{x} + y + 1)));
    };
    store(5, spread(h1, h2));
    store(6, std::min(h1, h2));
    store(7, spread(h3, h4));
    store(8, std::min(h3, h4));
    store(9, kv_cell_grid_entropy(s.hist_df, 22, 1));
    store(10, kv_cell_grid_entropy(s.hist_do, 22, 1));
    store(11, kv_cell_grid_entropy(s.hist_of, 22, 1));
    store(12, kv_cell_histogram_median(s.hist_df));
    store(13, kv_cell_histogram_median(s.hist_do));
    store(14, kv_cell_histogram_median(s.hist_of));
    store(15, s.s_of / n20);
    store(16, s.d_fo / n20);
    store(17, 256 * s.s_o / n20);
    store(18, 256 * s.s_f / n20);
    store(19, 256 * s.s_d / n20);
    store(20, 256 * s.s_c / n20);
    store(21, s.s_e / n20);
    store(22, 256 * s.s_k / n20);
    store(23, (s.k_k / 8) / n20);
    store(24, (s.d_d / 8) / n20);
    store(25, (s.e_e / 8) / n20);
    store(26, (s.c_c / 8) / n20);
}

void kv_cell_pose_scores(const kv_cell_grid* reference, const kv_cell_grid* probe, int32_t a, int32_t t1,
                         int32_t t2, const kv_cell_match_params* w, uint16_t* scores)
{
    for (int i = 0; i < KV_CELL_SCORE_COUNT; ++i)
        scores[i] = 0;
    const uint32_t m = std::max(reference->rows, reference->columns);
    kv_cell_pose_coeffs k;
    kv_cell_pose_coefficients(a, t1, t2, m, m, reference->rows, reference->columns, &k);
    const int32_t ox = whole_cells(t1) - (int32_t(m) - probe->columns) / 2;
    const int32_t oy = whole_cells(t2) - (int32_t(m) - probe->rows) / 2;

    // Every term of a pair depends on one byte difference (orientations
    // differ by at most 128): its score and histogram bin are looked up.
    int32_t t_so[129], t_sf[256], t_sd[256], t_sc[256], t_sk[256], bin[256];
    uint32_t t_se[256];
    tolerance_table(w->orientation_tolerance, t_so, 129);
    tolerance_table(w->frequency_tolerance, t_sf, 256);
    tolerance_table(w->dominance_tolerance, t_sd, 256);
    tolerance_table(w->coherence_tolerance, t_sc, 256);
    tolerance_table(w->contrast_tolerance, t_sk, 256);
    for (int32_t d = 0; d < 256; ++d) {
        const int32_t se = at_least_zero(w->strength_tolerance - d);
        t_se[d] = se ? kv_isqrt(4096u * uint32_t(se)) : 0;
        bin[d] = std::min(d * 22 >> 8, 21);  // histogram bin of a difference
    }

    kv_cell_score_sums sums;
    int32_t index[256];
    const int32_t columns = probe->columns;
    const bool narrow = w->orientation_tolerance <= 255 && w->frequency_tolerance <= 255 &&
                        w->dominance_tolerance <= 255 && w->coherence_tolerance <= 255 &&
                        w->contrast_tolerance <= 255;
    if (narrow) {
        // A row's pairs are gathered, summed in 32-bit lanes (see row_sums)
        // and then counted into the strength sum and the histograms one by
        // one: the same terms as the pair-by-pair loop below, in sums that
        // do not depend on the order.
        row_pairs rp;
        row_sums rs;
        const int32_t min_dominance = w->min_dominance;
        row_terms terms;
        for (int32_t r = 0; r < probe->rows; ++r) {
            reference_row(k, r - oy, ox, columns, reference->rows, reference->columns, index);
            const uint8_t* row = kv_cell_grid_cell(probe, uint32_t(r), 0);
            uint32_t taken = 0;
            for (int32_t c = 0; c < columns; ++c) {
                if (index[c] < 0)
                    continue;
                const uint8_t* p = row + c * KV_CELL_BYTES;
                const uint8_t* q = reference->cells + std::size_t(index[c]) * KV_CELL_BYTES;
                if (!p[KV_CELL_VALID] || !q[KV_CELL_VALID] || !p[KV_CELL_FREQUENCY] || !q[KV_CELL_FREQUENCY] ||
                    p[KV_CELL_DOMINANCE] < min_dominance || q[KV_CELL_DOMINANCE] < min_dominance)
                    continue;
                for (int f = 0; f < 6; ++f) {
                    rp.p[f][taken] = p[f];
                    rp.q[f][taken] = q[f];
                }
                rp.q[KV_CELL_ORIENTATION][taken] = uint8_t(q[KV_CELL_ORIENTATION] + a);
                ++taken;
            }
            if (!taken)
                continue;
            rp.n = taken;
            sum_row(rp, *w, &rs, &terms);
            sums.n += rp.n;
            sums.s_of += rs.s_of;
            sums.s_o_f += rs.s_o_f;
            sums.d_fo += rs.d_fo;
            sums.s_o += rs.s_o;
            sums.s_f += rs.s_f;
            sums.s_d += rs.s_d;
            sums.s_c += rs.s_c;
            sums.s_k += rs.s_k;
            sums.d_d += rs.d_d;
            sums.e_e += rs.e_e;
            sums.k_k += rs.k_k;
            sums.c_c += rs.c_c;
            for (uint32_t i = 0; i < rp.n; ++i) {
                sums.s_e += t_se[terms.strength_difference[i]];
                ++sums.hist_probe[rp.p[KV_CELL_ORIENTATION][i] >> 3];
                ++sums.hist_ref[rp.q[KV_CELL_ORIENTATION][i] / 8];
                ++sums.hist_df[terms.frequency_bin[i]];
                ++sums.hist_do[terms.orientation_bin[i]];
                ++sums.hist_of[terms.agreement_bin[i]];
            }
        }
    }
    // With a wider tolerance, pair by pair in 64-bit sums.
    for (int32_t r = 0; r < probe->rows && !narrow; ++r) {
        reference_row(k, r - oy, ox, columns, reference->rows, reference->columns, index);
        const uint8_t* row = kv_cell_grid_cell(probe, uint32_t(r), 0);
        for (int32_t c = 0; c < columns; ++c) {
            if (index[c] < 0)
                continue;
            const uint8_t* p = row + c * KV_CELL_BYTES;
            const uint8_t* q = reference->cells + std::size_t(index[c]) * KV_CELL_BYTES;
            if (!p[KV_CELL_VALID] || !q[KV_CELL_VALID] || !p[KV_CELL_FREQUENCY] || !q[KV_CELL_FREQUENCY] ||
                p[KV_CELL_DOMINANCE] < w->min_dominance || q[KV_CELL_DOMINANCE] < w->min_dominance)
                continue;
            // The reference orientation is taken in the probe's frame, turned
            // by the pose, for its differences and its histogram alike, so
            // that both orientation histograms describe one frame.
            const uint8_t q_orientation = uint8_t(q[KV_CELL_ORIENTATION] + a);
            const int32_t df = std::abs(int32_t(p[KV_CELL_FREQUENCY]) - q[KV_CELL_FREQUENCY]);
            const int32_t dori = orientation_distance(p[KV_CELL_ORIENTATION], q_orientation);
            const int32_t so = t_so[dori];
            const int32_t sf = t_sf[df];
            const uint32_t sof = uint32_t(so * sf);
            const int32_t sd = t_sd[std::abs(int32_t(p[KV_CELL_DOMINANCE]) - q[KV_CELL_DOMINANCE])];
            const int32_t sc = t_sc[std::abs(int32_t(p[KV_CELL_COHERENCE]) - q[KV_CELL_COHERENCE])];
            const uint32_t se = t_se[std::abs(int32_t(p[KV_CELL_STRENGTH]) - q[KV_CELL_STRENGTH])];
            const int32_t sk = t_sk[std::abs(int32_t(p[KV_CELL_CONTRAST]) - q[KV_CELL_CONTRAST])];
            ++sums.n;
            sums.s_of += sof;
            sums.s_o_f += uint32_t(so + sf);
            sums.d_fo += uint32_t(df * dori);
            sums.s_o += uint32_t(so);
            sums.s_f += uint32_t(sf);
            sums.s_d += uint32_t(sd);
            sums.s_c += uint32_t(sc);
            sums.s_e += se;
            sums.s_k += uint32_t(sk);
            sums.d_d += (uint64_t{p[KV_CELL_DOMINANCE]} * q[KV_CELL_DOMINANCE] * sof) >> 8;
            sums.e_e += (uint64_t{p[KV_CELL_STRENGTH]} * q[KV_CELL_STRENGTH] * sof) >> 8;
            sums.k_k += (uint64_t{p[KV_CELL_CONTRAST]} * q[KV_CELL_CONTRAST] * sof) >> 8;
            sums.c_c += (uint64_t{p[KV_CELL_COHERENCE]} * q[KV_CELL_COHERENCE] * sof) >> 8;
            ++sums.hist_probe[p[KV_CELL_ORIENTATION] >> 3];
            ++sums.hist_ref[q_orientation / 8];
            ++sums.hist_df[bin[df]];
            ++sums.hist_do[bin[dori]];
            // The agreement fits 22 bins with the default tolerances; larger
            // tolerances pile up in the last bin.
            ++sums.hist_of[std::min(sof / 21, 21u)];
        }
    }
    kv_cell_scores_from_sums(sums, w, scores);
}
