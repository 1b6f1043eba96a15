#pragma once

// Pixel buffers as a host hands them to an effect.

#include <array>
#include <cstddef>
#include <vector>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::host {

enum class Depth { eight = 8, sixteen = 16, thirty_two = 32 };

std::size_t bytes_per_pixel(Depth depth);

// The order of a pixel's four samples in memory: After Effects' alpha, red,
// green, blue, or Premiere's own blue, green, red, alpha.
enum class Order { argb, bgra };

// A world that owns its memory. Rows may carry padding, and a world can be
// laid out bottom-up (negative rowbytes) as some hosts do.
class World {
 public:
  struct Layout {
    int padding_bytes = 0;   // extra bytes at the end of every row
    bool bottom_up = false;  // rows stored from the last to the first
    Order order = Order::argb;
  };

  World(int width, int height, Depth depth) : World(width, height, depth, Layout{}) {}
  World(int width, int height, Depth depth, Layout layout);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  PF_EffectWorld* get() { return &def_; }
  const PF_EffectWorld* get() const { return &def_; }
  Depth depth() const { return depth_; }
  Order order() const { return order_; }
  int width() const { return def_.width; }
  int height() const { return def_.height; }

  // The start of row y, whatever the pitch's sign.
  std::byte* row(int y);
  const std::byte* row(int y) const;

  // A pixel's samples, in the memory order of an ARGB world: for a BGRA
  // world the fields hold blue, green, red, alpha in that order. at() and
  // set() know the order.
  PF_Pixel8& pixel8(int x, int y);
  PF_Pixel16& pixel16(int x, int y);
  PF_PixelFloat& pixel_float(int x, int y);
  const PF_Pixel8& pixel8(int x, int y) const;
  const PF_Pixel16& pixel16(int x, int y) const;
  const PF_PixelFloat& pixel_float(int x, int y) const;

  // One pixel as alpha, red, green, blue, whatever the order, in the world's
  // own sample scale (0..255, 0..32768 or float).
  std::array<double, 4> at(int x, int y) const;
  void set(int x, int y, double alpha, double red, double green, double blue);

  // Sets every pixel; values are given in the world's own sample scale.
  void fill(double alpha, double red, double green, double blue);

  // The world whose pixels this record (or a copy of it) describes, or null
  // when no live World does.
  static const World* find(const PF_EffectWorld* def);

 private:
  Depth depth_;
  Order order_;
  std::vector<std::byte> memory_;
  PF_EffectWorld def_{};
};

}  // namespace orvanel::host
