// Block analysis and curve features of the finger-image classifier, and its
// numeric helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/classify/kv_classifier.h"
#include "image/classify/kv_classifier_blocks.h"
#include "image/classify/kv_classifier_math.h"

namespace {

using Bytes = std::vector<uint8_t>;

// kv_atan2_deg returns whole degrees in 0..359, counted from the positive x axis towards positive
// y, so (0, -1) gives 270 and (1, -2) gives 297 instead of a negative angle. The origin gives 0.
// The INT32_MIN and INT32_MAX rows expect the same angles as small inputs with the same direction,
// 180 and 45.
TEST(ClassifierMath, DegreeTrigonometry)
{
    struct {
        int32_t x, y, deg;
    } atan[] = {{1, 1, 45},
                {1, 0, 0},
                {0, 1, 90},
                {-1, 0, 180},
                {0, -1, 270},
                {1, -2, 297},
                {0, 0, 0},
                {-5, 5, 135},
                {-3, -3, 225},
                {100, 2, 1},
                {100, 4, 3},
                {INT32_MIN, 0, 180},
                {INT32_MAX, INT32_MAX, 45}};
    for (const auto& c : atan)
        EXPECT_EQ(kv_atan2_deg(c.x, c.y), c.deg) << c.x << "," << c.y;
    // Sine and cosine are scaled to 128. So 30 degrees gives 64 and 111, which is 128 times 0.866,
    // rounded. Angles outside 0..359 wrap: 390 matches 30, and -30 negates the sine of 30.
    struct {
        int32_t deg, sin, cos;
    } trig[] = {{0, 0, 128},    {-90, -128, 0}, {90, 128, 0},   {30, 64, 111},
                {180, 0, -128}, {390, 64, 111}, {-30, -64, 111}};
    for (const auto& c : trig) {
        EXPECT_EQ(kv_sin_deg(c.deg), c.sin) << c.deg;
        EXPECT_EQ(kv_cos_deg(c.deg), c.cos) << c.deg;
    }
}

TEST(ClassifierMath, RootsMeansAndExtremes)
{
    // The root is rounded to the nearest integer, not floored. 2 gives 1 (1.41), 3 gives 2 (1.73),
    // 6 gives 2 (2.45) and 7 gives 3 (2.65). For the largest uint32_t the result is 65536, which
    // no longer fits in 16 bits.
    struct {
        uint32_t v, root;
    } roots[] = {{0, 0}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {1342177280u, 36636}, {4294967295u, 65536}};
    for (const auto& c : roots)
        EXPECT_EQ(kv_classifier_isqrt(c.v), c.root) << c.v;

    const int32_t halves[] = {1, 2};   // 1.5 rounds to 2
    const int32_t minus[] = {-1, -2};  // -1.5 rounds to -2
    const int32_t ties[] = {3, 7, 7, 1, 1};
    EXPECT_EQ(kv_array_mean_i32(halves, 2), 2);
    EXPECT_EQ(kv_array_mean_i32(minus, 2), -2);
    // A count of 0 gives 0 instead of dividing by zero.
    EXPECT_EQ(kv_array_mean_i32(minus, 0), 0);
    // On ties, argmax and argmin return the first index. The 7s at 1 and 2 give 1, the 1s at 3 and
    // 4 give 3, and a length of 1 gives index 0.
    EXPECT_EQ(kv_array_argmax_i32(ties, 5), 1);
    EXPECT_EQ(kv_array_argmin_i32(ties, 5), 3);
    EXPECT_EQ(kv_array_argmax_i32(ties, 1), 0);
    EXPECT_EQ(kv_array_min_i32(ties, 5), 1);
    const uint8_t bytes[] = {5, 9, 2};
    EXPECT_EQ(kv_array_max_u8(bytes, 3), 9);
    EXPECT_EQ(kv_array_min_u8(bytes, 3), 2);
    // An empty byte array has maximum 0.
    EXPECT_EQ(kv_array_max_u8(bytes, 0), 0);
    EXPECT_EQ(kv_array_mean_u8(bytes, 3), 5);  // 16 / 3 rounded
    // The remainder stays in 0..4 for a negative dividend: -7 gives 3, where the C % operator
    // gives -2.
    EXPECT_EQ(kv_mod_positive(-7, 5), 3);
    EXPECT_EQ(kv_abs_i32(-7), 7);
}

// A single grey level gives threshold 0. Two equal groups at 10 and 200 are split equally well by
// every threshold from 10 to 199, so the expected 199 shows that the last of the equal scores is
// kept. The three-level image is only required to separate off the 250s.
TEST(Otsu, LaterOfEqualScoresWins)
{
    Bytes same(256, 77);
    EXPECT_EQ(kv_otsu_threshold_u8(same.data(), 256), 0);
    Bytes two(256, 10);
    std::fill(two.begin() + 128, two.end(), 200);
    EXPECT_EQ(kv_otsu_threshold_u8(two.data(), 256), 199);
    Bytes three(256, 0);
    std::fill(three.begin() + 100, three.end(), 100);
    std::fill(three.begin() + 200, three.end(), 250);
    const uint8_t t = kv_otsu_threshold_u8(three.data(), 256);
    EXPECT_LT(t, 250);
}

// Vertical stripes: grey varies along x with the given period.
Bytes stripes(uint32_t rows, uint32_t cols, double period)
{
    // Grey is 120 +- 90, so values stay in 30..210 and every column has one value.
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t(std::lround(120 + 90 * std::sin(2 * M_PI * x / period)));
    return b;
}

TEST(BlockAnalysis, VerticalStripesGiveOrientation90AndHighCoherence)
{
    // 6 x 6 blocks; the windows of block rows 1 .. 4 lie inside the image,
    // where the stripes have no vertical gradient at all.
    const Bytes img = stripes(96, 96, 8);
    Bytes O(36), P(36), Q(36);
    // The fourth to sixth arguments are passed as O, Q, P. P receives the orientation, here 90 for
    // a gradient along x only. Q receives the coherence, and O is non-zero in every block
    // analysed.
    kv_classifier_stage2(img.data(), 96, 96, O.data(), Q.data(), P.data(), 6, 6);
    for (int i = 1; i <= 4; ++i)
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(P[size_t(i * 6 + j)], 90) << i << "," << j;
            EXPECT_NE(O[size_t(i * 6 + j)], 0);
        }
    for (int i = 2; i <= 3; ++i)
        for (int j = 2; j <= 3; ++j)
            EXPECT_GE(Q[size_t(i * 6 + j)], 240) << i << "," << j;
    // The ridge period across them: 8 pixels, 128 sixteenths.
    kv_classifier_oriented_signature(img.data(), 96, 96, O.data(), P.data(), 6, 6);
    // P now holds the period in place of the orientation, checked only on central blocks.
    EXPECT_EQ(P[2 * 6 + 2], 128);
    EXPECT_EQ(P[3 * 6 + 3], 128);
}

TEST(BlockAnalysis, VarianceOf59IsSkippedAnd60Analysed)
{
    for (int spread : {59, 60}) {
        // 2 n pixels at 100 +- 8 about a mean of 100: variance n / 2.
        Bytes img(256, 100);
        const int n = spread * 2;
        for (int i = 0; i < n; ++i) {
            img[size_t(i)] = 108;
            img[size_t(255 - i)] = 92;
        }
        uint8_t O = 0, P = 0, Q = 0;
        kv_classifier_stage2(img.data(), 16, 16, &O, &Q, &P, 1, 1);
        // With n = 2 * spread, the block variance equals spread. Variance 59 leaves P at 0 and 60
        // sets it, so 60 is the lowest variance that is analysed.
        EXPECT_EQ(P != 0, spread == 60) << spread;
    }
}

TEST(BlockAnalysis, AllWhiteLeavesEverythingEmpty)
{
    Bytes img(48 * 40, 252);
    Bytes O(9, 1), P(9, 1), Q(9, 1);
    // Grey 252 lets no block through. The call also writes its region map over the image, which is
    // why the image itself ends up all 0.
    kv_classifier_analyse_blocks(img.data(), 48, 40, O.data(), P.data(), Q.data(), 3, 3);
    EXPECT_EQ(O, Bytes(9, 0));
    EXPECT_EQ(P, Bytes(9, 0));
    EXPECT_EQ(Q, Bytes(9, 0));
    EXPECT_EQ(img, Bytes(48 * 40, 0));
}

TEST(BlockAnalysis, StripesBecomeThinCurvesInTheRegion)
{
    Bytes img = stripes(64, 64, 8);
    Bytes O(16), P(16), Q(16);
    // Afterwards img no longer holds grey but region flags. Bit 7 is never set and the one-pixel
    // frame stays 0.
    kv_classifier_analyse_blocks(img.data(), 64, 64, O.data(), P.data(), Q.data(), 4, 4);
    int dark = 0, bright = 0, thick = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint8_t v = img[y * 64 + x];
            EXPECT_EQ(v & 128, 0);
            if (y == 0 || x == 0 || y == 63 || x == 63) {
                EXPECT_EQ(v, 0);
            }
            dark += (v & KV_REGION_DARK) != 0;
            bright += (v & KV_REGION_BRIGHT) != 0;
            // thick counts dark pixels with a dark left neighbour, so any curve wider than one
            // pixel across the stripes makes it non-zero.
            if (x > 0 && (v & KV_REGION_DARK) && (img[y * 64 + x - 1] & KV_REGION_DARK))
                ++thick;
        }
    EXPECT_GT(dark, 62 * 4);  // at least one vertical curve per stripe
    EXPECT_GT(bright, 62 * 4);
    EXPECT_EQ(thick, 0);  // one pixel wide across the stripes
}

// valid is the block mask passed in P, and kept is the mask expected once only the largest
// connected area remains.
struct AreaCase {
    const char* name;
    uint32_t rows, cols;
    std::vector<uint8_t> valid;
    std::vector<uint8_t> kept;
};

// Outside the kept area the call clears P and zeroes O, and inside it O keeps 45. In the U case
// the blocks (0,0), (0,2) and (1,0..2) form one area of 5, which beats the 2 blocks on the right.
// In the checkerboard case a single block is kept, so diagonal neighbours do not join an area.
TEST(BlockAnalysis, KeepsTheLargestArea)
{
    std::vector<uint8_t> singles(20 * 20), first_only(20 * 20);
    for (uint32_t i = 0; i < 20; ++i)
        for (uint32_t j = 0; j < 20; ++j)
            singles[i * 20 + j] = (i + j) % 2 == 0;
    first_only[0] = 1;
    const AreaCase cases[] = {
        {"two equal areas: the smaller label",
         2,
         5,
         {1, 1, 0, 1, 1, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a U joins two labels", 2, 5, {1, 0, 1, 0, 1, 1, 1, 1, 0, 1}, {1, 0, 1, 0, 0, 1, 1, 1, 0, 0}},
        {"larger later area", 3, 3, {1, 0, 1, 0, 0, 1, 0, 1, 1}, {0, 0, 1, 0, 0, 1, 0, 1, 1}},
        {"200 single blocks: labels stop at 99", 20, 20, singles, first_only},
    };
    for (const AreaCase& c : cases) {
        std::vector<uint8_t> P = c.valid, O(c.valid.size(), 45);
        EXPECT_TRUE(kv_classifier_keep_largest_area(O.data(), P.data(), c.rows, c.cols));
        EXPECT_EQ(P, c.kept) << c.name;
        for (size_t b = 0; b < P.size(); ++b)
            EXPECT_EQ(O[b], P[b] ? 45 : 0) << c.name;
    }
    std::vector<uint8_t> none(6, 0), O(6, 45);
    // With no valid block the call returns false.
    EXPECT_FALSE(kv_classifier_keep_largest_area(O.data(), none.data(), 2, 3));
}

// A dark bar three rows tall must thin to one pixel in each of columns 4..15. The ends are not
// checked. The INSIDE bit, value 1, must stay on every pixel.
TEST(Thinning, BarBecomesALine)
{
    const uint32_t rows = 9, cols = 20;
    Bytes region(rows * cols, 1);
    for (uint32_t y = 3; y <= 5; ++y)
        for (uint32_t x = 2; x < 18; ++x)
            region[y * cols + x] |= KV_REGION_DARK;
    kv_classifier_thin_layer(region.data(), rows, cols, KV_REGION_DARK);
    for (uint32_t x = 4; x < 16; ++x) {
        int n = 0;
        for (uint32_t y = 0; y < rows; ++y)
            n += (region[y * cols + x] & KV_REGION_DARK) != 0;
        EXPECT_EQ(n, 1) << x;
    }
    for (uint8_t v : region)
        EXPECT_EQ(v & KV_REGION_INSIDE, 1);
}

struct CurveCase {
    const char* name;
    std::vector<std::pair<int, int>> points;  // (row, column), in tracing order
};

TEST(CurveFeatures, ALineIsOneCurveFollowedEndToEnd)
{
    std::vector<CurveCase> cases;
    CurveCase horizontal{"horizontal", {}}, vertical{"vertical", {}}, diagonal{"diagonal", {}},
        bent{"bent", {}};
    for (int k = 0; k < 20; ++k) {
        horizontal.points.push_back({10, 3 + k});
        vertical.points.push_back({3 + k, 10});
        diagonal.points.push_back({2 + k, 2 + k});
        // The bent curve runs along row 5 over columns 3..12, then down column 12 over rows 6..15,
        // a right-angle turn the tracer must follow.
        bent.points.push_back(k < 10 ? std::pair{5, 3 + k} : std::pair{5 + (k - 9), 12});
    }
    cases = {horizontal, vertical, diagonal, bent};
    for (const CurveCase& c : cases) {
        const uint32_t rows = 26, cols = 26;
        // Every pixel is inside the region with background grey 50. Curve point k gets grey 100 +
        // k, so each point's contribution can be told apart.
        Bytes region(rows * cols, 1), pixels(rows * cols, 50);
        for (size_t k = 0; k < c.points.size(); ++k) {
            const auto [y, x] = c.points[k];
            region[size_t(y) * cols + size_t(x)] |= KV_REGION_DARK;
            pixels[size_t(y) * cols + size_t(x)] = uint8_t(100 + k);
        }
        std::vector<int32_t> record(KV_CLASSIFIER_FEATURES, 0);
        kv_classifier_texture_features(pixels.data(), region.data(), rows, cols, record.data());
        // Every point visited once: the sum of 32 g over the 20 points (g
        // 100 .. 119) by the 20 points; the steps, 32 each over 19 steps after
        // a first step of 0, sit in entry 641, which is divided by the count
        // of level 1 (every second point: 10).
        EXPECT_EQ(record[640], 32 * 1095 / 10) << c.name;  // 70080 / 20
        EXPECT_EQ(record[641], 61) << c.name;              // 608 / 10 rounded
        // After the features are taken no dark bit remains anywhere, so the region map is altered
        // by the call.
        for (uint8_t v : region)
            EXPECT_EQ(v, 1) << c.name;
        // The wavelet level 1 advanced on every second point.
        EXPECT_GT(record[642], 0) << c.name;
    }
}

TEST(ClassifierFeatures, EmptyRegionGivesEmptyHistograms)
{
    const uint32_t rows = 24, cols = 30;
    Bytes pixels(rows * cols), region(rows * cols, 0);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 37);
    kv_classifier_record record;
    // Filling with 5 first shows that the call overwrites every entry, including with 0 for an
    // empty region.
    std::fill(std::begin(record.values), std::end(record.values), 5);
    kv_classifier_features(pixels.data(), region.data(), &record, rows, cols);
    for (int32_t v : record.values)
        EXPECT_EQ(v, 0);

    // A full region: each histogram sums to about 2^20.
    std::fill(region.begin(), region.end(), 1);
    kv_classifier_features(pixels.data(), region.data(), &record, rows, cols);
    // The four histogram ranges, 0..127, 128..383, 384..639 and 688..719, are each normalised to
    // sum to about 2^20, within 1024. pixels[i] = i * 37 taken as a byte gives a spread of greys.
    for (auto [from, to] : {std::pair{0, 128}, {128, 384}, {384, 640}, {688, 720}}) {
        int64_t sum = 0;
        for (int i = from; i < to; ++i)
            sum += record.values[i];
        EXPECT_NEAR(double(sum), double(1 << 20), 1024.0) << from;
    }
}

TEST(ClassifierFeatures, LocalBinaryPatternsUseAxialDistance)
{
    // A 5 x 5 image: the centre 100, row 0 and column 4 brighter.
    Bytes pixels(25, 50), region(25, 0);
    region[12] = 1;
    pixels[12] = 100;
    pixels[2] = 200;   // (-2, 0): bit 2 at distance 2
    pixels[14] = 200;  // (0, +2): bit 8 at distance 2
    pixels[6] = 200;   // (-1, -1): bit 1 at both distances
    pixels[7] = 200;   // (-1, 0): bit 2 at distance 1
    std::vector<int32_t> bins(256);
    // A single region pixel puts the whole weight, 2147483647 >> 11 = 1048575, into its one
    // pattern's bin.
    kv_classifier_window_stats(bins.data(), pixels.data(), region.data(), 1, 5, 5);
    EXPECT_EQ(bins[1 | 2], (2147483647 >> 11));
    kv_classifier_window_stats(bins.data(), pixels.data(), region.data(), 2, 5, 5);
    // At distance 2 only the axial samples move out: (-2, 0) sets bit 2 and (0, +2) sets bit 8.
    // The diagonal bit 1 still comes from (-1, -1), since (-2, -2) is background 50.
    EXPECT_EQ(bins[1 | 2 | 8], (2147483647 >> 11));
}

}  // namespace
