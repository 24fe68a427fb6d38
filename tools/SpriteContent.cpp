// Build-time content tool: draws the sprite images of the demonstration
// screen and writes them as PNG files, together with an XML atlas
// description of one of them, into the given assets folder.
//
//   spritecontent ASSETS_FOLDER
//
// Shapes are rendered with 4 x 4 supersampling, so their edges are smooth
// and every image has a fully transparent margin for the atlas to trim.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Straight, not premultiplied, colour with every channel in 0..1; Paint does the weighting by
// Alpha itself.
struct TColor {
  float Red, Green, Blue, Alpha;
};

// 8-bit RGBA pixels, row by row with the top row first and four bytes per pixel, all zero (fully
// transparent) at the start. This is the packed layout that png_image_write_to_file reads with
// PNG_FORMAT_RGBA and a row stride of 0.
struct TImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  TImage(int W, int H) : Width(W), Height(H), Pixels(size_t(W) * size_t(H) * 4, 0) {}
  // No bounds check: x must lie in [0, Width) and y in [0, Height).
  uint8_t* At(int x, int y) { return Pixels.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4; }
};

// Coverage-weighted paint: Shape tells whether a point (in pixels, y down)
// lies inside and which colour it has there; the result is composited over
// what the image holds.
using TShape = std::function<bool(float x, float y, TColor& Color)>;

// For each pixel, Shape is sampled at 16 sub-pixel points and the alpha-weighted colours are
// summed. The averaged result is then composited "over" the pixel, so shapes painted later lie on
// top of earlier ones.
void Paint(TImage& Image, const TShape& Shape) {
  constexpr int Samples = 4;
  for (int y = 0; y < Image.Height; ++y)
    for (int x = 0; x < Image.Width; ++x) {
      float Sum[4] = {0, 0, 0, 0};
      for (int sy = 0; sy < Samples; ++sy)
        for (int sx = 0; sx < Samples; ++sx) {
          TColor c;
          // The sample offsets are 0.125, 0.375, 0.625 and 0.875, so pixel (x, y) covers the
          // square [x, x+1) by [y, y+1).
          if (!Shape(x + (sx + 0.5f) / Samples, y + (sy + 0.5f) / Samples, c)) continue;
          Sum[0] += c.Red * c.Alpha;
          Sum[1] += c.Green * c.Alpha;
          Sum[2] += c.Blue * c.Alpha;
          Sum[3] += c.Alpha;
        }
      // Mean alpha over all 16 samples, with misses counted as zero: an opaque shape covering half
      // the samples gives 0.5.
      const float Coverage = Sum[3] / (Samples * Samples);
      // Also keeps the divisions by Sum[3] and OutAlpha below away from zero.
      if (Coverage <= 0) continue;
      uint8_t* p = Image.At(x, y);
      const float Under = p[3] / 255.0f;
      // Straight-alpha "over": Coverage 0.5 over an opaque pixel gives 1, and over a transparent
      // one gives 0.5.
      const float OutAlpha = Coverage + Under * (1 - Coverage);
      for (int c = 0; c < 3; ++c) {
        // The alpha-weighted average colour of the samples that hit, that is, the shape's own
        // colour at this pixel.
        const float Over = Sum[c] / Sum[3];
        // Dividing by OutAlpha returns a straight colour, which is what the PNG stores; OutAlpha
        // is at least Coverage, so it is positive here.
        const float Mixed = (Over * Coverage + p[c] / 255.0f * Under * (1 - Coverage)) / OutAlpha;
        p[c] = uint8_t(std::lround(std::clamp(Mixed, 0.0f, 1.0f) * 255));
      }
      p[3] = uint8_t(std::lround(std::clamp(OutAlpha, 0.0f, 1.0f) * 255));
    }
}

// Linear blend of all four channels; t is clamped, so points beyond a gradient's ends keep the end
// colours.
TColor Mix(TColor a, TColor b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.Red + (b.Red - a.Red) * t, a.Green + (b.Green - a.Green) * t, a.Blue + (b.Blue - a.Blue) * t,
          a.Alpha + (b.Alpha - a.Alpha) * t};
}

// Inside the polygon (even-odd rule).
bool InPolygon(const std::vector<float>& Points, float x, float y) {
  bool Inside = false;
  const size_t n = Points.size() / 2;
  // Points holds x, y pairs. j trails i, so the first step checks the closing edge from the last
  // vertex to the first. With no points the loop doesn't run and the result is outside.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = Points[2 * i], yi = Points[2 * i + 1], xj = Points[2 * j], yj = Points[2 * j + 1];
    // Counts the edges that straddle the horizontal line through y and cross it right of x. An odd
    // count means inside. The straddle test makes yi differ from yj, so the division is defined.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) Inside = !Inside;
  }
  return Inside;
}

// Painted in three layers, in order: the hull, the cockpit over it, and the thruster glow over
// both.
TImage Ship() {
  TImage Image(96, 64);
  // Hull: a wedge pointing right, with a darker keel line and a cockpit.
  const std::vector<float> Hull = {6, 14, 60, 20, 90, 32, 60, 44, 6, 50, 16, 32};
  Paint(Image, [&](float x, float y, TColor& c) {
    if (!InPolygon(Hull, x, y)) return false;
    // The gradient runs from orange at the tail (x 6) to yellow at the nose (x 90).
    c = Mix({0.85f, 0.3f, 0.1f, 1}, {1.0f, 0.75f, 0.2f, 1}, (x - 6) / 84);
    // The keel is a band 2.4 pixels high centred on y 32.
    if (std::fabs(y - 32) < 1.2f) c = {0.35f, 0.1f, 0.05f, 1};
    return true;
  });
  Paint(Image, [](float x, float y, TColor& c) {
    // An ellipse with radii 12 and 6 around (58, 32). Its colour goes from light blue at the left
    // edge (dx -1, t 0) to dark blue at the right edge (dx 1, t 1).
    const float dx = (x - 58) / 12, dy = (y - 32) / 6;
    if (dx * dx + dy * dy > 1) return false;
    c = Mix({0.6f, 0.9f, 1.0f, 0.9f}, {0.1f, 0.3f, 0.6f, 0.9f}, dx * 0.5f + 0.5f);
    return true;
  });
  // Thruster glow at the back.
  Paint(Image, [](float x, float y, TColor& c) {
    const float d = std::hypot(x - 8, y - 32);
    if (d > 7) return false;
    // Alpha falls linearly from 1 at the centre to 0 at radius 7, so the glow fades into the hull.
    c = {0.4f, 0.8f, 1.0f, 1 - d / 7};
    return true;
  });
  return Image;
}

TImage Ring() {
  TImage Image(72, 72);
  Paint(Image, [](float x, float y, TColor& c) {
    const float d = std::hypot(x - 36, y - 36);
    // A ring between radii 22 and 32 around the centre, leaving 4 pixels of margin in the 72-pixel
    // image.
    if (d < 22 || d > 32) return false;
    const float Angle = std::atan2(y - 36, x - 36);
    // sin(3 x Angle) takes the green-to-blue mix through three full cycles around the ring.
    c = Mix({0.2f, 1.0f, 0.5f, 1}, {0.1f, 0.4f, 1.0f, 1}, 0.5f + 0.5f * std::sin(Angle * 3));
    return true;
  });
  return Image;
}

TImage Star() {
  TImage Image(80, 80);
  std::vector<float> Points;
  // Ten vertices 36 degrees apart, alternating outer radius 34 and inner radius 14 and starting
  // straight up, make a five-pointed star centred on (40, 41).
  for (int i = 0; i < 10; ++i) {
    const float Radius = i % 2 == 0 ? 34.0f : 14.0f;
    const float Angle = float(i) * 3.14159265f / 5 - 3.14159265f / 2;
    Points.push_back(40 + Radius * std::cos(Angle));
    Points.push_back(41 + Radius * std::sin(Angle));
  }
  Paint(Image, [&](float x, float y, TColor& c) {
    if (!InPolygon(Points, x, y)) return false;
    // Yellow at the centre, shading to orange at the tips, which lie at distance 34.
    c = Mix({1.0f, 0.95f, 0.4f, 1}, {0.95f, 0.55f, 0.05f, 1}, std::hypot(x - 40, y - 41) / 34);
    return true;
  });
  return Image;
}

TImage Panel() {
  TImage Image(240, 90);
  // A translucent rounded rectangle with a lighter frame.
  auto RoundedDistance = [](float x, float y, float Left, float Top, float Right, float Bottom, float Radius) {
    // Clamping the point into the rectangle shrunk by Radius finds the nearest point of that inner
    // core; the distance to it minus Radius is 0 on the rounded outline and negative inside.
    // Inside the core the value is -Radius, which only needs to lie below -3.
    const float cx = std::clamp(x, Left + Radius, Right - Radius);
    const float cy = std::clamp(y, Top + Radius, Bottom - Radius);
    return std::hypot(x - cx, y - cy) - Radius;
  };
  Paint(Image, [&](float x, float y, TColor& c) {
    const float d = RoundedDistance(x, y, 4, 4, 236, 86, 14);
    if (d > 0) return false;
    // The outer 3-pixel band is the light frame. Inside it is a dark blue vertical gradient at
    // 0.75 alpha.
    c = d > -3 ? TColor{0.75f, 0.85f, 1.0f, 0.95f} : Mix({0.1f, 0.2f, 0.45f, 0.75f}, {0.05f, 0.08f, 0.2f, 0.75f}, y / 90);
    return true;
  });
  return Image;
}

TImage Arrow() {
  TImage Image(64, 48);
  // A shaft from x 4 to 34 between y 18 and 30, then a head from x 34 to its tip at (60, 24).
  const std::vector<float> Points = {4, 18, 34, 18, 34, 6, 60, 24, 34, 42, 34, 30, 4, 30};
  Paint(Image, [&](float x, float y, TColor& c) {
    if (!InPolygon(Points, x, y)) return false;
    c = {0.95f, 0.95f, 0.95f, 1};
    return true;
  });
  return Image;
}

TImage Orb() {
  TImage Image(64, 64);
  Paint(Image, [](float x, float y, TColor& c) {
    // d is the radius over 28. Towards the centre the colour brightens to pale yellow and alpha
    // rises, falling to 0 at the edge.
    const float d = std::hypot(x - 32, y - 32) / 28;
    if (d >= 1) return false;
    c = {1.0f, 0.55f + 0.45f * (1 - d), 0.2f + 0.6f * (1 - d), 1 - d};
    return true;
  });
  return Image;
}

// Eight 32 x 32 tiles in a 4 x 2 sheet, each a different pattern and hue.
TImage Tiles() {
  TImage Image(128, 64);
  for (int Cell = 0; Cell < 8; ++Cell) {
    // Cells 0..3 form the top row and 4..7 the bottom row; for example Cell 5 gives Left 32 and
    // Top 32.
    const float Left = float(Cell % 4 * 32), Top = float(Cell / 4 * 32);
    const float Hue = float(Cell) / 8;
    // Each channel is a cosine of the hue, shifted by about a third of a turn from the next, so
    // the eight cells step round a colour wheel.
    const TColor Base = {0.5f + 0.5f * std::cos(6.2831853f * Hue), 0.5f + 0.5f * std::cos(6.2831853f * (Hue - 0.33f)),
                         0.5f + 0.5f * std::cos(6.2831853f * (Hue - 0.67f)), 1};
    // Paint calls the lambda before the loop moves on, so its by-reference captures see this
    // cell's Left, Top, Base and Cell.
    Paint(Image, [&](float x, float y, TColor& c) {
      const float u = x - Left, v = y - Top;
      // Only 3..29 within the cell is drawn, leaving a transparent border between tiles; samples
      // from other cells are rejected.
      if (u < 3 || v < 3 || u > 29 || v > 29 || x < Left || x >= Left + 32 || y < Top || y >= Top + 32) return false;
      // Even cells get diagonal stripes 4 pixels wide; odd cells get a checkerboard of 6-pixel
      // squares.
      const bool Stripe = (Cell % 2 == 0) ? int((u + v) / 4) % 2 == 0 : int(u / 6) % 2 == int(v / 6) % 2;
      c = Stripe ? Base : Mix(Base, {0, 0, 0, 1}, 0.45f);
      return true;
    });
  }
  return Image;
}

// A texture holding three badges, one of them stored turned a quarter turn
// clockwise, and the description of where they lie.
TImage Badges(std::string& Description) {
  TImage Image(128, 64);
  // A diamond (|dx| + |dy| <= 1) filling the given box, lightened towards white at its centre by
  // up to 60%.
  auto Badge = [&](float Left, float Top, float Width, float Height, TColor Color) {
    Paint(Image, [=](float x, float y, TColor& c) {
      const float dx = (x - Left - Width / 2) / (Width / 2), dy = (y - Top - Height / 2) / (Height / 2);
      if (std::fabs(dx) + std::fabs(dy) > 1) return false;
      c = Mix(Color, {1, 1, 1, 1}, 0.6f * (1 - std::fabs(dx) - std::fabs(dy)));
      return true;
    });
  };
  Badge(0, 0, 40, 28, {0.9f, 0.2f, 0.3f, 1});
  Badge(42, 0, 40, 28, {0.2f, 0.8f, 0.3f, 1});
  // The third badge is 48 wide and 24 high upright, stored as 24 x 48 with a
  // horizontal bar that becomes vertical in the texture.
  Paint(Image, [](float x, float y, TColor& c) {
    // The stored box spans x 90..114 and y 4..52, which is 24 wide and 48 high.
    if (x < 90 || x >= 114 || y < 4 || y >= 52) return false;
    // u runs 0..48 down the texture and v runs 0..24 from the right edge leftwards. The upright
    // top edge (v 0) therefore lies on the texture's right side and the upright left edge (u 0)
    // along the top: a clockwise quarter turn.
    const float u = y - 4, v = 114 - x;  // upright coordinates
    const float dx = (u - 24) / 24, dy = (v - 12) / 12;
    if (dx * dx + dy * dy > 1) return false;
    // The bar is |v - 12| < 3 in upright coordinates, which in the texture is a vertical stripe at
    // x 99..105.
    c = std::fabs(v - 12) < 3 ? TColor{1, 1, 1, 1} : TColor{0.25f, 0.4f, 0.95f, 1};
    return true;
  });
  // x, y, w and h give each stored rectangle. For the blue badge, w 24 and h 48 are the turned
  // size. oW 52 and oH 28 are 4 more than the upright 48 x 24, with oX and oY 2.
  Description =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<TextureAtlas imagePath=\"badges.png\">\n"
      "  <sprite n=\"badge_red\" x=\"0\" y=\"0\" w=\"40\" h=\"28\"/>\n"
      "  <sprite n=\"badge_green\" x=\"42\" y=\"0\" w=\"40\" h=\"28\"/>\n"
      "  <sprite n=\"badge_blue\" x=\"90\" y=\"4\" w=\"24\" h=\"48\" oW=\"52\" oH=\"28\" oX=\"2\" oY=\"2\" r=\"y\"/>\n"
      "</TextureAtlas>\n";
  return Image;
}

bool WritePNG(const std::filesystem::path& Path, const TImage& Image) {
  // libpng's simplified API needs a zeroed png_image with version set; a row stride of 0 means the
  // rows are packed.
  png_image Png;
  std::memset(&Png, 0, sizeof(Png));
  Png.version = PNG_IMAGE_VERSION;
  Png.width = uint32_t(Image.Width);
  Png.height = uint32_t(Image.Height);
  Png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&Png, Path.string().c_str(), 0, Image.Pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "spritecontent: cannot write %s: %s\n", Path.string().c_str(), Png.message);
    return false;
  }
  return true;
}

bool WriteText(const std::filesystem::path& Path, const std::string& Text) {
  // Binary mode writes the newlines unchanged.
  FILE* File = std::fopen(Path.string().c_str(), "wb");
  if (!File) {
    std::fprintf(stderr, "spritecontent: cannot write %s\n", Path.string().c_str());
    return false;
  }
  const bool Written = std::fwrite(Text.data(), 1, Text.size(), File) == Text.size();
  // A failing fclose also counts, since buffered bytes may only be written there.
  return std::fclose(File) == 0 && Written;
}

} // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: spritecontent ASSETS_FOLDER\n");
    return 2;
  }
  // Every output goes into a "demo" subfolder of the given folder.
  const std::filesystem::path Folder = std::filesystem::path(Arguments[1]) / "demo";
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error) {
    std::fprintf(stderr, "spritecontent: cannot create %s\n", Folder.string().c_str());
    return 1;
  }
  std::string Description;
  // Built first because it fills Description, which badges.xml is written from at the end.
  const TImage BadgeImage = Badges(Description);
  // The && chain stops at the first failed write, so the images after it are neither drawn nor
  // written. Exit code 1 means a write failed; 2 means wrong arguments.
  bool Ok = WritePNG(Folder / "ship.png", Ship()) && WritePNG(Folder / "ring.png", Ring()) &&
            WritePNG(Folder / "star.png", Star()) && WritePNG(Folder / "panel.png", Panel()) &&
            WritePNG(Folder / "arrow.png", Arrow()) && WritePNG(Folder / "orb.png", Orb()) &&
            WritePNG(Folder / "tiles.png", Tiles()) && WritePNG(Folder / "badges.png", BadgeImage) &&
            WriteText(Folder / "badges.xml", Description);
  return Ok ? 0 : 1;
}
