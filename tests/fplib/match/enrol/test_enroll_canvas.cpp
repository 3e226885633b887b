// The coverage canvas: the padded, lightened reference image, one placement
// drawn onto it, and the canvas a session hands out after each sample.
#include <algorithm>

#include "fplib/match/enrol/enrol_fixtures.h"
#include "image/draw/kv_draw.h"

using namespace enrol_test;

namespace {

uint8_t lighten75(uint8_t v)
{
    return static_cast<uint8_t>(v + (255 - v) * 75 / 100);
}
uint8_t lighten50(uint8_t v)
{
    return static_cast<uint8_t>(v + (255 - v) / 2);
}

TEST(EnrolCanvas, PaddedCanvasIsTheLightenedImageInAWhiteBorder)
{
    Image img = make_image(20, 30);
    Image canvas(kv_enroll_padded_canvas(img.get()));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(kv_image_get_rows(canvas.get()), 120);
    EXPECT_EQ(kv_image_get_columns(canvas.get()), 130);
    EXPECT_EQ(kv_image_get_vertical_resolution(canvas.get()), 500);
    EXPECT_EQ(kv_image_get_horizontal_resolution(canvas.get()), 500);
    EXPECT_EQ(kv_image_get_impression_type(canvas.get()), 29u);
    const uint8_t* c = kv_image_get_pixels(canvas.get());
    const uint8_t* src = kv_image_get_pixels(img.get());
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 130; ++x) {
            const bool inside = y >= 50 && y < 70 && x >= 50 && x < 80;
            const uint8_t want = inside ? lighten75(src[(y - 50) * 30 + (x - 50)]) : 255;
            ASSERT_EQ(c[y * 130 + x], want) << y << "," << x;
        }
    EXPECT_EQ(kv_enroll_padded_canvas(nullptr), nullptr);
}

class CanvasSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_recorders();
        reference = make_image(100, 100);
        algorithm = make_algorithm();
        session.reset(kv_enroll_create_mpu(algorithm.get(), nullptr, &kFiveSlots, reference.get()));
        ASSERT_NE(session, nullptr);
        kv_enroll_mpu_set_list_walk(session.get(), scripted_walk);
    }
    uint8_t ref(int y, int x) const { return kv_image_get_pixels(reference.get())[y * 100 + x]; }
    uint8_t at(int y, int x) const
    {
        return g_rec.canvas[static_cast<std::size_t>(y) * g_rec.canvas_cols + x];
    }

    Image reference;
    Algorithm algorithm;
    Session session;
    std::vector<Tpl> samples;
};

// A quadrilateral drawn at a known offset: reference pixels inside (254
// beyond the image), black edges, the rest untouched.
TEST_F(CanvasSession, KnownQuadrilateral)
{
    kv_enroll_mpu* s = kv_enroll_as_mpu(session.get());
    s->canvas_x = 40;
    s->canvas_y = 45;
    const kv_enroll_placement older{1, {{0, 0}, {20, 0}, {20, 10}, {0, 10}}, 0};
    kv_enroll_draw_placement(s, &older);
    const kv_enroll_placement newest{2, {{30, 30}, {40, 30}, {40, 40}, {30, 40}}, KV_PLACEMENT_NEWEST};
    kv_enroll_draw_placement(s, &newest);
    on_canvas(nullptr, s->canvas);
    EXPECT_EQ(at(50, 55), lighten50(ref(0, 5)));   // inside the image
    EXPECT_EQ(at(50, 45), 254);                    // inside the quadrilateral, left of the image
    EXPECT_EQ(at(45, 50), 0);                      // on an edge
    EXPECT_EQ(at(55, 60), 0);                      // corner (20, 10)
    EXPECT_EQ(at(50, 61), lighten75(ref(0, 11)));  // outside: untouched
    EXPECT_EQ(at(80, 75), ref(30, 25));            // the newest sample unchanged
    EXPECT_EQ(at(75, 75), 0);
    EXPECT_EQ(at(74, 75), lighten75(ref(24, 25)));
}

TEST_F(CanvasSession, CanvasAtCreationAndAfterEverySample)
{
    EXPECT_EQ(g_rec.canvas_calls, 1);
    EXPECT_EQ(g_rec.canvas_rows, 200);
    EXPECT_EQ(g_rec.canvas_cols, 200);
    EXPECT_EQ(at(100, 100), lighten75(ref(50, 50)));

    // One sample of 160 x 160 centred: offset ((200 - 160) / 2, same).
    samples.push_back(stub(0));
    ASSERT_EQ(kv_enroll_add_image(session.get(), nullptr, samples[0].get(), nullptr), KV_OK);
    EXPECT_EQ(g_rec.canvas_calls, 2);
    EXPECT_EQ(at(20, 20), 0);
    EXPECT_EQ(at(60, 60), ref(10, 10));
    EXPECT_EQ(at(30, 30), 254);
    EXPECT_EQ(at(10, 10), 255);

    // A second one 40 pixels to the left. The offset stays (the first tree
    // keeps its root and has not reached five samples); the newest is drawn
    // last, over the first one and its edge.
    g_walk.script = {{{0, 900, 1, 40, 0, 0}}};
    samples.push_back(stub(1));
    ASSERT_EQ(kv_enroll_add_image(session.get(), nullptr, samples[1].get(), nullptr), KV_OK);
    EXPECT_EQ(at(100, 100), ref(50, 50));
    EXPECT_EQ(kv_enroll_as_mpu(session.get())->canvas_x, 20);
    EXPECT_EQ(at(100, 160), 254);  // the first one only, beyond the image
    EXPECT_EQ(at(100, 140), 0);    // the newest's right edge
    EXPECT_EQ(at(100, 20), 254);   // the first one's left edge, painted over

    kv_template* out = nullptr;
    ASSERT_EQ(kv_enroll_finalize(algorithm.get(), session.get(), &out), KV_OK);
    kv_template_release(out);
    EXPECT_EQ(g_rec.canvas_calls, 4);
}

}  // namespace

namespace {

// Every pixel of a drawn placement against the point-in-polygon test itself,
// for turned and shifted samples, the newest and an older one. Only pixels
// within the quadrilateral's bounding box are painted: the point test also
// counts points left of a level edge on its row, which lie outside.
TEST_F(CanvasSession, DrawingFollowsThePointInPolygonTestEverywhere)
{
    kv_enroll_mpu* s = kv_enroll_as_mpu(session.get());
    std::vector<int> angles = {0, 5, 32, 64, 100, 128, 200, 251};
    for (int a = 1; a < 256; a += 4)
        angles.push_back(a);
    for (int angle : angles)
        for (uint8_t flags : {uint8_t{0}, KV_PLACEMENT_NEWEST}) {
            Image fresh(kv_enroll_padded_canvas(reference.get()));
            kv_image_release(s->canvas);
            s->canvas = kv_image_retain(fresh.get());
            s->canvas_x = 60;
            s->canvas_y = 45;
            kv_transform* t = kv_transform_create(static_cast<int16_t>(angle / 7), -3, angle);
            kv_enroll_placement record{1, {}, flags};
            const kv_point corners[4] = {{0, 0}, {90, 0}, {90, 70}, {0, 70}};
            for (int c = 0; c < 4; ++c)
                kv_transform_apply_inverse(t, corners[c].x, corners[c].y, &record.corners[c].x,
                                           &record.corners[c].y);
            kv_transform_release(t);
            std::vector<uint8_t> before(kv_image_get_pixels(s->canvas),
                                        kv_image_get_pixels(s->canvas) + 200 * 200);
            kv_enroll_draw_placement(s, &record);
            std::vector<uint8_t> want = before;
            kv_point quad[4];
            for (int c = 0; c < 4; ++c)
                quad[c] = {static_cast<int16_t>(record.corners[c].x + 60),
                           static_cast<int16_t>(record.corners[c].y + 45)};
            int x0 = 199, x1 = 0, y0 = 199, y1 = 0;
            for (const kv_point& q : quad) {
                x0 = std::min<int>(x0, q.x);
                x1 = std::max<int>(x1, q.x);
                y0 = std::min<int>(y0, q.y);
                y1 = std::max<int>(y1, q.y);
            }
            for (int y = std::max(y0, 0); y <= std::min(y1, 199); ++y)
                for (int x = std::max(x0, 0); x <= std::min(x1, 199); ++x) {
                    if (!kv_point_in_polygon({static_cast<int16_t>(x), static_cast<int16_t>(y)}, quad, 4))
                        continue;
                    uint8_t v = 254;
                    if (y >= 50 && y < 150 && x >= 50 && x < 150) {
                        v = ref(y - 50, x - 50);
                        if (!flags)
                            v = lighten50(v);
                    }
                    want[y * 200 + x] = v;
                }
            for (int c = 0; c < 4; ++c)
                kv_raster_draw_line(want.data(), 200, 200, quad[c].x, quad[c].y, quad[(c + 1) % 4].x,
                                    quad[(c + 1) % 4].y, 0);
            const uint8_t* got = kv_image_get_pixels(s->canvas);
            for (int i = 0; i < 200 * 200; ++i)
                ASSERT_EQ(got[i], want[i])
                    << angle << " " << int(flags) << " at " << i / 200 << "," << i % 200;
        }
}

}  // namespace
