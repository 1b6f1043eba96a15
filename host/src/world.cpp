/*
 * Allocates pixel buffers, describes them in the record an effect receives, and reads or writes
 * their samples. The constructor fills the record and enters the world in a process-wide registry
 * keyed by its data pointer; the destructor removes it, and find() uses it to get from a record
 * back to its world. All pixel access goes through row(), which hides whether rows run up or down
 * in memory. at() and set() also hide depth and sample order, while the typed accessors hide
 * neither.
 */
#include "orvanel/host/world.h"

#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "host_values.h"
#include "orvanel/platform/huge_pages.h"
#include "orvanel/platform/thread_annotations.h"

namespace orvanel::host {
namespace {

// Every world alive, keyed by pixel memory: an effect may hand back a copy
// of the record (a layer parameter's), which still points at the same pixels.
struct Registry {
  platform::Mutex lock;
  std::unordered_map<const void*, const World*> worlds ORVANEL_GUARDED_BY(lock);
};

// Built on first use, which C++ makes thread-safe, so a world created during static initialisation
// still finds it ready.
Registry& registry() {
  static Registry worlds;
  return worlds;
}

}  // namespace

std::size_t bytes_per_pixel(Depth depth) {
  switch (depth) {
    case Depth::eight:
      return sizeof(PF_Pixel8);
    case Depth::sixteen:
      return sizeof(PF_Pixel16);
    case Depth::thirty_two:
      return sizeof(PF_PixelFloat);
  }
  return 0;
}

World::World(int width, int height, Depth depth, Layout layout)
    : depth_(depth), order_(layout.order) {
  // Must come before the casts to size_t below, where a negative number would turn into a huge
  // one.
  if (width < 0 || height < 0 || layout.padding_bytes < 0) {
    throw std::invalid_argument("World: negative size");
  }
  // Distance between row starts: 3 pixels at sixteen bits with 8 padding bytes give 3 * 8 + 8 =
  // 32.
  const std::size_t pitch = static_cast<std::size_t>(width) * bytes_per_pixel(depth) +
                            static_cast<std::size_t>(layout.padding_bytes);
  // A world is a frame: cleared through huge pages where the system has
  // them, a dozen faults instead of thousands.
  const std::size_t bytes = pitch * static_cast<std::size_t>(height);
  // The order matters: reserve() obtains the memory, the advice is given before the pages are
  // touched, and resize() then clears them. Since the capacity suffices, resize() does not move
  // the buffer away from the advised range.
  memory_.reserve(bytes);
  platform::advise_huge_pages(memory_.data(), bytes);
  memory_.resize(bytes);
  def_.width = width;
  def_.height = height;
  def_.rowbytes = static_cast<A_long>(pitch);
  def_.data = memory_.data();
  // The record points at the top row, which lies last in memory, and the pitch turns negative.
  // With 3 rows of 32 bytes, data sits at offset 64 and row 2 at 64 - 2 * 32 = 0. The height test
  // keeps height - 1 from wrapping.
  if (layout.bottom_up && height > 0) {
    def_.data = memory_.data() + pitch * static_cast<std::size_t>(height - 1);
    def_.rowbytes = -def_.rowbytes;
  }
  def_.pix_aspect_ratio = {1, 1};
  def_.extent_hint = {0, 0, width, height};
  // Sixteen-bit and float worlds both count as deep: flags are 2 for eight bits and 3 otherwise.
  def_.world_flags = PF_WorldFlag_WRITEABLE | (depth == Depth::eight ? 0 : PF_WorldFlag_DEEP);
  def_.reserved_1[0] = reserved_pointer();
  def_.reserved_1[1] = reserved_pointer();
  def_.reserved_2 = kReservedLong;
  def_.reserved_3 = reserved_pointer();
  def_.reserved_4 = reserved_pointer();
  def_.reserved_5 = kReservedLong;
  // Registration comes last, so another thread's find() cannot meet a half-filled record. An empty
  // world may have no memory, and null is never used as a key.
  Registry& known = registry();
  platform::MutexLock guard(known.lock);
  if (def_.data != nullptr) known.worlds[def_.data] = this;
}

World::~World() {
  Registry& known = registry();
  platform::MutexLock guard(known.lock);
  if (def_.data != nullptr) known.worlds.erase(def_.data);
}

// Returns null for a record that matches no living world. The lock covers only the lookup and
// comparison, so the caller must keep the world alive while using the result.
const World* World::find(const PF_EffectWorld* def) {
  if (def == nullptr || def->data == nullptr) return nullptr;
  Registry& known = registry();
  platform::MutexLock guard(known.lock);
  auto it = known.worlds.find(def->data);
  if (it == known.worlds.end()) return nullptr;
  // Another layout over the same memory is not that world.
  const PF_EffectWorld& own = *it->second->get();
  const bool same =
      own.rowbytes == def->rowbytes && own.width == def->width && own.height == def->height;
  return same ? it->second : nullptr;
}

std::byte* World::row(int y) {
  // y is widened before multiplying, so the offset is computed in 64 bits and keeps the sign of a
  // negative pitch. y must lie in 0 to height - 1; it is not checked.
  return static_cast<std::byte*>(def_.data) + static_cast<std::ptrdiff_t>(y) * def_.rowbytes;
}
const std::byte* World::row(int y) const {
  return static_cast<const std::byte*>(def_.data) + static_cast<std::ptrdiff_t>(y) * def_.rowbytes;
}

// The typed accessors require the type that fits the world's depth. Their field names follow ARGB
// memory order, so in a bgra world `alpha` names the blue sample.
PF_Pixel8& World::pixel8(int x, int y) {
  return reinterpret_cast<PF_Pixel8*>(row(y))[x];
}
PF_Pixel16& World::pixel16(int x, int y) {
  return reinterpret_cast<PF_Pixel16*>(row(y))[x];
}
PF_PixelFloat& World::pixel_float(int x, int y) {
  return reinterpret_cast<PF_PixelFloat*>(row(y))[x];
}
const PF_Pixel8& World::pixel8(int x, int y) const {
  return reinterpret_cast<const PF_Pixel8*>(row(y))[x];
}
const PF_Pixel16& World::pixel16(int x, int y) const {
  return reinterpret_cast<const PF_Pixel16*>(row(y))[x];
}
const PF_PixelFloat& World::pixel_float(int x, int y) const {
  return reinterpret_cast<const PF_PixelFloat*>(row(y))[x];
}

namespace {

// Where alpha, red, green and blue sit among a pixel's four samples.
struct Positions {
  int a, r, g, b;
};
Positions positions(Order order) {
  return order == Order::bgra ? Positions{3, 2, 1, 0} : Positions{0, 1, 2, 3};
}

template <typename Sample>
void store(std::byte* pixel, int index, double value) {
  // The conversion drops the fraction and neither rounds nor scales: 127.9 is stored as 127 in an
  // integer world. Values must fit the sample type.
  const auto sample = static_cast<Sample>(value);
  // memcpy works at any address, and padding may leave a row start unaligned for the sample type.
  std::memcpy(pixel + index * sizeof(Sample), &sample, sizeof(Sample));
}
template <typename Sample>
double load(const std::byte* pixel, int index) {
  Sample sample;
  std::memcpy(&sample, pixel + index * sizeof(Sample), sizeof(Sample));
  return static_cast<double>(sample);
}

}  // namespace

// Returns alpha, red, green, blue whatever the memory order, in the depth's own units: full
// eight-bit alpha is 255.0, not 1.0. For x = 5 in an eight-bit bgra world the pixel starts at byte
// 20 and its red sample is byte 22.
std::array<double, 4> World::at(int x, int y) const {
  const std::byte* pixel = row(y) + static_cast<std::size_t>(x) * bytes_per_pixel(depth_);
  const Positions p = positions(order_);
  std::array<double, 4> out{};
  const int at[4] = {p.a, p.r, p.g, p.b};
  for (int i = 0; i < 4; ++i) {
    switch (depth_) {
      case Depth::eight:
        out[i] = load<A_u_char>(pixel, at[i]);
        break;
      case Depth::sixteen:
        out[i] = load<A_u_short>(pixel, at[i]);
        break;
      case Depth::thirty_two:
        out[i] = load<float>(pixel, at[i]);
        break;
    }
  }
  return out;
}

void World::set(int x, int y, double alpha, double red, double green, double blue) {
  std::byte* pixel = row(y) + static_cast<std::size_t>(x) * bytes_per_pixel(depth_);
  const Positions p = positions(order_);
  // Uses the same mapping as at(), so what set() stores comes back in the same channel.
  const int at[4] = {p.a, p.r, p.g, p.b};
  const double values[4] = {alpha, red, green, blue};
  for (int i = 0; i < 4; ++i) {
    switch (depth_) {
      case Depth::eight:
        store<A_u_char>(pixel, at[i], values[i]);
        break;
      case Depth::sixteen:
        store<A_u_short>(pixel, at[i], values[i]);
        break;
      case Depth::thirty_two:
        store<float>(pixel, at[i], values[i]);
        break;
    }
  }
}

// Touches pixels only; padding bytes between rows keep their contents.
void World::fill(double alpha, double red, double green, double blue) {
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) set(x, y, alpha, red, green, blue);
  }
}

}  // namespace orvanel::host
