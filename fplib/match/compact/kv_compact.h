// Compact minutiae matcher: compares two compact card minutiae records (three
// bytes a minutia, at most 64 used) through local structures.
//
// Every minutia is described by the distances, relative directions and
// relative orientations of its up to 24 nearest neighbours. Minutiae of the
// two records vote for each other when enough of their neighbours agree; the
// strongest pair seeds a consistent set of matched pairs that grows through
// the candidate lists; the score weighs the matched pairs and their support
// against the geometric spread of the match and the number of minutiae that
// should have matched. All arithmetic is integer, angles are byte angles.
//
// Record A is prepared once into a 2370-byte reference, record B is parsed
// into the matcher's state and searched; scores and alignment go from A to B.
// A record B compared with many A (the probe of a search) can be prepared
// once (kv_compact_probe): its neighbour tables and their band masks are then
// built once instead of in every match, with the same results.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

// ---------------------------------------------------------------------------
// Sizes and status codes
// ---------------------------------------------------------------------------

inline constexpr int KV_COMPACT_MAX_MINUTIAE = 64;   // kept of a record
inline constexpr int KV_COMPACT_MAX_DECODED = 128;   // read of a record before reduction
inline constexpr int KV_COMPACT_MAX_NEIGHBOURS = 24;
inline constexpr int KV_COMPACT_MAX_CANDIDATES = 614;

// Prepared reference: header (count, 64 minutiae, quality flag), then one
// 33-byte block {neighbour count, 24 relative angles, 8-byte bitmap} per
// minutia.
inline constexpr uint32_t KV_COMPACT_HEADER_SIZE = 258;
inline constexpr uint32_t KV_COMPACT_BLOCK_SIZE = 33;
inline constexpr uint32_t KV_COMPACT_PREPARED_SIZE =
    KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * KV_COMPACT_MAX_MINUTIAE;  // 2370
inline constexpr uint32_t KV_COMPACT_OFFSET_FLAG = 257;
inline constexpr uint32_t KV_COMPACT_BLOCK_ANGLES = 1;   // within a block
inline constexpr uint32_t KV_COMPACT_BLOCK_BITMAP = 25;  // within a block

inline constexpr uint32_t KV_COMPACT_WORK_MIN = 1026;    // prepare's work buffer
inline constexpr uint32_t KV_COMPACT_STATE_MIN = 2048;   // matcher state accepted
inline constexpr uint32_t KV_COMPACT_STATE_ALLOC = 2064; // matcher state allocated

inline constexpr kv_status KV_COMPACT_BAD_RECORD = 4;       // no minutiae, or a bad quality element
inline constexpr kv_status KV_COMPACT_TOO_SMALL = 25;       // state or work buffer too small
inline constexpr kv_status KV_COMPACT_NO_CAPACITY = 26;     // prepared buffer too small
inline constexpr kv_status KV_COMPACT_WRITE_REFUSED = 27;   // the writer refused a block
inline constexpr kv_status KV_COMPACT_BAD_PREPARED = 28;    // prepared record fails its checks

// Option bits.
inline constexpr uint8_t KV_COMPACT_WIDE_TOLERANCE = 1;  // rotation tolerance 128 instead of 32
inline constexpr uint8_t KV_COMPACT_WANT_STATS = 2;      // fill the statistics block

// Statistics block: element 0 the score, 1 the request marker, 2 the status,
// 3..10 the statistics.
inline constexpr int KV_COMPACT_STATS_SIZE = 11;
inline constexpr uint16_t KV_COMPACT_STATS_MARKER = 10;
inline constexpr uint16_t KV_COMPACT_STATS_SEEN = 1;
inline constexpr uint16_t KV_COMPACT_STATS_WRITTEN = 9;

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

// One minutia: position, byte angle (the card's 6-bit direction times 4) and
// quality byte (high nibble quality class, low nibble kind; 240 when the
// record carries no quality element).
struct kv_compact_minutia {
    uint8_t x;
    uint8_t y;
    uint8_t angle;
    uint8_t quality;
};
static_assert(sizeof(kv_compact_minutia) == 4 && alignof(kv_compact_minutia) == 1);

// Rotation (byte angle) and shift that carry a minutia of A onto its partner
// in B, in the records' coordinate units.
struct kv_compact_alignment {
    uint8_t rotation;
    int16_t dx;
    int16_t dy;
};

// A pair of the candidate list: a B minutia and the A minutia it may match.
struct kv_compact_pair {
    uint8_t b;
    uint8_t a;
};

// The matcher's working state. Callers hand it over as raw memory of at least
// KV_COMPACT_STATE_MIN bytes, suitably aligned (malloc).
struct kv_compact_state {
    const uint8_t* prepared;  // record A, prepared
    uint8_t option;
    uint8_t limit;            // starting rotation tolerance
    uint8_t rotation;         // running rotation estimate
    uint8_t tolerance;        // current rotation tolerance

    // Record B.
    uint8_t count_b;
    uint8_t flag_b;
    kv_compact_minutia b[KV_COMPACT_MAX_MINUTIAE];

    // Votes per B minutia: where its candidates start, how many agree, with
    // which A minutia.
    uint16_t first[KV_COMPACT_MAX_MINUTIAE];
    uint8_t votes[KV_COMPACT_MAX_MINUTIAE];
    uint8_t best[KV_COMPACT_MAX_MINUTIAE];
    uint8_t forced[KV_COMPACT_MAX_MINUTIAE];  // A minutia to try first, 255 none

    uint16_t fill;
    kv_compact_pair candidates[KV_COMPACT_MAX_CANDIDATES];

    // Matched pairs and their support.
    uint8_t matched;
    uint8_t matched_b[KV_COMPACT_MAX_MINUTIAE];
    uint8_t matched_a[KV_COMPACT_MAX_MINUTIAE];
    uint16_t support;

    // Rotation samples of strongly voted minutiae.
    int32_t sum_cos;
    int32_t sum_sin;
    uint16_t samples;

    uint16_t spread;  // clamped square root of the spread value
};
static_assert(sizeof(kv_compact_state) <= KV_COMPACT_STATE_MIN, "the state fits the size callers provide");

// What kv_compact_points_bounds reports of one record.
struct kv_compact_bounds {
    uint16_t extent_x;  // over all minutiae
    uint16_t extent_y;
    uint16_t inside;    // minutiae inside the box of the matched ones
    uint16_t excused;   // minutiae not expected to have matched
};

// Local structure of one minutia: its up to 24 nearest neighbours.
struct kv_compact_neighbour {
    uint8_t distance;  // rounded square root of the squared distance
    uint8_t relative;  // own angle minus atan2(dx, dy), dx and dy own position minus the neighbour's
    uint8_t orient;    // own angle minus the neighbour's angle
    uint8_t index;     // the neighbour's minutia index
};

// A B minutia's neighbours sorted by relative angle, with for every multiple
// of 8 the first entry at or above it (0 when none), so that a search scans
// only a narrow band.
struct kv_compact_neighbourhood {
    uint8_t count;
    kv_compact_neighbour entries[KV_COMPACT_MAX_NEIGHBOURS];
    uint8_t bins[32];
};

// The prepared A as the voting reads it: each minutia's neighbours in order
// of their index, with relative angle, distance and orientation difference.
struct kv_compact_reference_view {
    uint8_t count;
    uint8_t flag;
    kv_compact_minutia minutiae[KV_COMPACT_MAX_MINUTIAE];
    uint8_t neighbours[KV_COMPACT_MAX_MINUTIAE];
    kv_compact_neighbour table[KV_COMPACT_MAX_MINUTIAE][KV_COMPACT_MAX_NEIGHBOURS];
};

// Band tests of one B minutia's sorted neighbour table as bit masks over the
// table's entries, one mask for every byte value of the A neighbour's field:
// bit k of relative[v] is set when signed(v - relative of entry k) lies in
// -8..8, of orient[v] the same for the orientation difference, of
// distance[v] when |v - distance of entry k| <= 2. The AND of the three masks
// of an A neighbour are the entries the voting would count for it.
struct kv_compact_band {
    uint32_t relative[256];
    uint32_t orient[256];
    uint32_t distance[256];
};

// Record B prepared for matching against any number of references: the
// minutiae, each minutia's sorted neighbour table and band masks.
struct kv_compact_probe_pass {
    kv_compact_minutia b[KV_COMPACT_MAX_MINUTIAE];
    kv_compact_neighbourhood tables[KV_COMPACT_MAX_MINUTIAE];
    kv_compact_band bands[KV_COMPACT_MAX_MINUTIAE];
};

// Record B prepared once: its parse status (the match reports it after the
// reference's checks, as a match of the two records does), the record as read
// and, built when first needed, with the second pass's redirected directions.
// It depends only on B's bytes (record and length are kept so that a reuse
// can check it is handed the same record).
struct kv_compact_probe {
    const uint8_t* record;
    uint32_t length;
    kv_status status;
    uint8_t count;
    uint8_t flag;
    kv_compact_probe_pass first;
    kv_compact_probe_pass* second;  // null until needed; freed with the probe
};

// Writer of the prepared reference: 0 when the bytes were taken, non-zero when
// refused.
typedef int (*kv_compact_writer)(void* context, uint32_t offset, const uint8_t* data, uint32_t length);

// ---------------------------------------------------------------------------
// Matching
// ---------------------------------------------------------------------------

// Prepares A, matches B against it. score_out is the score, or with option
// bit 1 the 11-element statistics block whose element 0 is the score (filled
// when its element 1 holds 10 and element 2 holds 0); a decision pointer asks
// for the decision at a level of 1..12. 4 bad record, 9 no memory, 14 bad
// level. Outputs are written only on success.
kv_status kv_compact_match(const uint8_t* record_a, uint32_t length_a, const uint8_t* record_b,
                           uint32_t length_b, uint16_t* score_out, uint8_t level, int32_t* decision_out,
                           kv_compact_alignment* alignment_out, uint8_t option);
// kv_compact_match as first written (a fresh state and prepared buffer, B's
// neighbour tables built during the voting): the reference of the equality
// tests.
kv_status kv_compact_match_plain(const uint8_t* record_a, uint32_t length_a, const uint8_t* record_b,
                                 uint32_t length_b, uint16_t* score_out, uint8_t level, int32_t* decision_out,
                                 kv_compact_alignment* alignment_out, uint8_t option);
kv_status kv_compact_match_simple(const uint8_t* record_a, uint32_t length_a, const uint8_t* record_b,
                                  uint32_t length_b, uint16_t* score_out);

// Matches B against an already prepared A in a caller's state of state_size
// bytes. 14 bad level, 25 state too small, 28 prepared record that fails its
// checks (also one shorter than its count needs), 4 bad record B.
kv_status kv_compact_match_core(kv_compact_state* state, uint32_t state_size, const uint8_t* prepared,
                                uint32_t prepared_length, const uint8_t* record_b, uint32_t length_b,
                                uint16_t* score_out, uint8_t level, int32_t* decision_out,
                                kv_compact_alignment* alignment_out, uint8_t option);

// Parses B and prepares its first pass: null only when out of memory; a
// record that does not parse gives a probe holding its status.
kv_compact_probe* kv_compact_probe_create(const uint8_t* record_b, uint32_t length_b);
void kv_compact_probe_free(void* probe);
// Builds the second pass (the redirected directions) unless it is there: 0,
// or 9 when out of memory.
kv_status kv_compact_probe_second(kv_compact_probe* probe);

// kv_compact_match with B prepared: the same statuses (the probe's parse
// status where the match would report B's), outputs and score; 9 only when
// the second pass is needed and cannot be allocated, before any output is
// written. No allocation otherwise: the state and the prepared A live on the
// stack.
kv_status kv_compact_match_probe(const uint8_t* record_a, uint32_t length_a, kv_compact_probe* probe,
                                 uint16_t* score_out, uint8_t level, int32_t* decision_out,
                                 kv_compact_alignment* alignment_out, uint8_t option);

// Checks a prepared record: its length covers its count of at most 64, and
// every block's bitmap holds as many bits as its neighbour count, at most 24.
// 0 or 28.
kv_status kv_compact_check_prepared(const uint8_t* prepared, uint32_t length);

// Voting, growth and score on the state (record B and the prepared A in
// place); stats is the statistics block or null.
void kv_compact_pairs_match(kv_compact_state* state, uint8_t limit, uint16_t* score_out, uint16_t* stats);

// The same with A's view given (state->prepared is not read) and B's
// neighbour tables and band masks taken from a prepared pass instead of being
// built for every B minutia (pass->b is the state's b).
void kv_compact_pairs_match_prepared(kv_compact_state* state, const kv_compact_reference_view* a,
                                     uint8_t limit, uint16_t* score_out, uint16_t* stats,
                                     const kv_compact_probe_pass* pass);

// Cost of explaining A neighbour `a` by B entry `b`: 2 (relative angle)^2 +
// (orientation difference)^2 + 4 (distance difference)^2, angles as signed
// bytes.
int kv_compact_pair_cost(const kv_compact_neighbour& b, const kv_compact_neighbour& a);

// Voting of every B minutia of the state against the prepared A.
void kv_compact_vote(kv_compact_state* state, const kv_compact_reference_view* a);

// One trial of B minutia p against A minutia r during the voting: 1 rejected,
// 2 recorded, 3 candidate list full, 4 recorded and strong.
int kv_compact_pair_check(kv_compact_state* state, const kv_compact_reference_view* a,
                          const kv_compact_neighbourhood* table, uint8_t p, uint8_t r);

// The voting and the trial with B's tables and band masks prepared: the same
// results and state as kv_compact_vote and kv_compact_pair_check. A trial is
// skipped without a scan when fewer A neighbours than it would need to keep
// its votes find any entry inside all three bands.
void kv_compact_vote_prepared(kv_compact_state* state, const kv_compact_reference_view* a,
                              const kv_compact_probe_pass* pass);
int kv_compact_pair_check_prepared(kv_compact_state* state, const kv_compact_reference_view* a,
                                   const kv_compact_neighbourhood* table, const kv_compact_band* band,
                                   uint8_t p, uint8_t r);
// Band masks of one neighbour table.
void kv_compact_band_build(const kv_compact_neighbourhood* table, kv_compact_band* band);
// Bit i set when A neighbour i of the row (neighbours at most 24) has an entry
// of the band's table inside all three bands; *opened is the number of bits.
// The processor's form (eight neighbours a step where AVX2 is there) and the
// plain loop give the same bits.
uint32_t kv_compact_open_neighbours(const kv_compact_neighbour* row, int neighbours,
                                    const kv_compact_band* band, int* opened);
uint32_t kv_compact_open_neighbours_plain(const kv_compact_neighbour* row, int neighbours,
                                          const kv_compact_band* band, int* opened);

// ---------------------------------------------------------------------------
// Preparing A
// ---------------------------------------------------------------------------

// Parses A and writes its prepared form through the writer. 26 (with 2370 in
// length_out) when the capacity is below 2370, 25 when the work buffer has
// 1025 bytes or fewer, the parse's status, 27 when the writer refuses; else 0
// with 258 + 33 n in length_out.
kv_status kv_compact_prepare(uint8_t* work, uint32_t work_size, const uint8_t* record, uint32_t length,
                             void* writer_context, uint32_t capacity, uint32_t* length_out,
                             kv_compact_writer writer);

// Writer into a 2370-byte buffer (the context): 1 when offset + length runs
// past it, else copies and gives 0.
int kv_compact_ref_write(void* buffer, uint32_t offset, const uint8_t* data, uint32_t length);

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Reads the minutiae of a card record of `length` bytes: at most 128 are
// decoded, and more than `maximum` (at most 64) are reduced to `maximum` by a
// window on the positions and the pair marks. minutiae_out holds `maximum`
// entries. 4 when there is no minutiae element or the quality element does not
// fit the minutiae; outputs are written only on success.
kv_status kv_compact_parse(const uint8_t* record, uint32_t length, uint8_t maximum,
                           kv_compact_minutia* minutiae_out, uint8_t* count_out, uint8_t* flag_out);

// The up to 24 nearest neighbours of minutia i (squared distance 31..12209):
// the first 24 found, each later one replacing the farthest listed one (the
// first of equal farthest) when it is not farther. Entries in list order;
// returns their number.
int kv_compact_nearest(const kv_compact_minutia* minutiae, int count, int i, kv_compact_neighbour* out);
// Shell sorts (gaps c/2, c/4, ..., 1) by neighbour index and by relative angle.
void kv_compact_sort_by_index(kv_compact_neighbour* entries, int count);
void kv_compact_sort_by_relative(kv_compact_neighbour* entries, int count);
// Neighbour table of B minutia p, sorted by relative angle, with its bins.
void kv_compact_neighbourhood_build(const kv_compact_minutia* minutiae, int count, int p,
                                    kv_compact_neighbourhood* out);
// Reads a checked prepared record into the view.
void kv_compact_reference_read(const uint8_t* prepared, kv_compact_reference_view* view);

// The view of A straight from its parsed minutiae (count at most 64): the
// same view kv_compact_prepare followed by kv_compact_reference_read gives.
void kv_compact_reference_build(const kv_compact_minutia* minutiae, int count, uint8_t flag,
                                kv_compact_reference_view* view);
// The same with the replacements of crowded neighbourhoods in the baseline's
// loop (vector 0) or, where the processor has AVX2, on 24 distances at once.
void kv_compact_reference_build_with(const kv_compact_minutia* minutiae, int count, uint8_t flag,
                                     kv_compact_reference_view* view, int vector);

// Marks minutiae of pairs that look like one ridge broken or doubled: 255 for
// unmarked, else the smallest mark of the pairs a minutia belongs to.
void kv_compact_pair_marks(const kv_compact_minutia* minutiae, int count, uint8_t* marks);

// Extent of a record's minutiae and its counts of minutiae inside the box of
// the matched ones (indices given) and of minutiae excused from matching.
kv_compact_bounds kv_compact_points_bounds(const uint8_t* matched, int matched_count,
                                           const kv_compact_minutia* minutiae, int count);

// ---------------------------------------------------------------------------
// Decision
// ---------------------------------------------------------------------------

// Score needed at levels 1..12.
extern const uint16_t kv_compact_level_thresholds[12];

// 14 without an output or with a level outside 1..12; else 0 and the
// decision (1 when the score reaches the level's threshold).
kv_status kv_compact_far_decision(uint16_t score, uint8_t level, int32_t* decision_out);
// The same, status as a byte.
uint8_t kv_compact_decide(uint16_t score, uint8_t level, int32_t* decision_out);

// ---------------------------------------------------------------------------
// Integer helpers
// ---------------------------------------------------------------------------
//
// Sine and cosine are the kit's kv_sin8/kv_cos8 (65-entry table), square
// roots its kv_isqrt16 and kv_isqrt, angle distance and mean its
// kv_angle_diff and kv_angle_mean.

// Byte angle of (x, y) from the 129-entry arctangent table, with a rounded
// slope and the upper octants folded through (y - x, y + x): 64 for x = 0 and
// y > 0, 0 at the origin, 192 for x = 0 and y < 0.
uint8_t kv_compact_atan2(int16_t y, int16_t x);

// atan2 of a summed vector, both components first scaled to at most 255 in
// magnitude when either is larger.
uint8_t kv_compact_atan2_sum(int32_t sum_sin, int32_t sum_cos);

// Mean direction difference (A minus B) over the matched pairs: the atan2
// of the summed sines and cosines of the pairs' differences.
uint8_t kv_compact_matched_rotation(const kv_compact_state* s, const kv_compact_minutia* a_minutiae);

// Index of the first set bit of a 64-bit neighbour bitmap at or after `from`;
// 64 when there is none.
int kv_compact_bitmap_advance(const uint8_t* bitmap, int from);
