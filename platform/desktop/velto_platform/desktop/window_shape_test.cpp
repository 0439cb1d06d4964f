#include <gtest/gtest.h>

#include "velto_platform/desktop/gtk_shell_parts.hpp"

namespace velto_platform::desktop {
namespace {

TEST(WindowShape, RoundsTheCornersOfEachBoxToWholePixels) {
  // A pill: a radius beyond half the height rounds the ends fully (as CSS does).
  const std::vector<ShapeBox> boxes = {{10, 20, 40, 20, 999}, {100.4, 0, 9.6, 5, 0}, {0, 0, 0, 30, 4}};
  cairo_region_t* region = shape_region(boxes);
  const struct {
    int x, y;
    bool in;
  } points[] = {
      {30, 30, true},   // the middle
      {10, 30, true},   // the left end, mid height
      {49, 30, true},   // the right end, mid height
      {17, 20, true},   // the first pixel of the top row whose centre is inside the end's circle
      {16, 20, false},  // the one before it
      {42, 39, true},   {43, 39, false},  // the bottom row, mirrored
      {10, 20, false},  {49, 39, false},  // the box's corners
      {9, 30, false},   {30, 40, false},  // just outside
      {100, 0, true},   {109, 4, true},   {110, 0, false},  // square corners, rounded to pixels
      {0, 10, false},   // a box of no width adds nothing
  };
  for (const auto& p : points) EXPECT_EQ(cairo_region_contains_point(region, p.x, p.y) != 0, p.in) << p.x << "," << p.y;
  cairo_region_destroy(region);
}

}  // namespace
}  // namespace velto_platform::desktop
