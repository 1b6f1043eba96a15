// The one user of stb_image and stb_image_write: their implementations are
// compiled here, without stdio (files are read and written through
// std::filesystem paths, which carry any name on every system).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "orvanel/cli/image_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/cli/input_limits.h"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;

// Lower case, so that ".PNG" and ".png" compare alike. The lambda takes unsigned char because
// tolower is undefined for negative values.
std::string extension_of(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::string shown(const fs::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

// Headers lie within the first bytes of every format read here (a JPEG's
// size follows its metadata segments, which this covers in practice).
constexpr std::size_t kHeaderBytes = std::size_t{1} << 20;

// The file's first `limit` bytes, or all of it; a file beyond
// kMaxImageFileBytes is refused before anything is read.
std::vector<unsigned char> read_bytes(const fs::path& file,
                                      std::uintmax_t limit = kMaxImageFileBytes) {
  std::error_code error;
  // The size is asked for without opening the file, so an oversized one costs neither memory nor
  // reading time.
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) throw InputError("cannot read " + shown(file) + ": cannot open it");
  if (size > kMaxImageFileBytes) {
    throw InputError("cannot read " + shown(file) + ": " + std::to_string(size) +
                     " bytes, more than an image file may have (" +
                     std::to_string(kMaxImageFileBytes) + ")");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InputError("cannot read " + shown(file) + ": cannot open it");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(size, limit)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that ends early sets only the fail and end bits, not bad; that case is handled by the
  // resize below.
  if (in.bad()) throw InputError("cannot read " + shown(file) + ": read error");
  // The file may have shrunk since its size was taken: only the bytes that arrived are kept.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// stb keeps the reason of its last failure only, so call this before any other stb call.
[[noreturn]] void undecodable(const fs::path& file) {
  const char* reason = stbi_failure_reason();
  throw InputError("cannot read " + shown(file) + ": " + (reason ? reason : "unknown reason"));
}

// The callback stb's writers hand their output to, possibly in many pieces; context is the vector
// that collects them.
void append_to(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// PNG's chunk checksum (CRC-32, as zlib computes it).
std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc) {
  // Built once, on the first call: entry n is the checksum step for one byte, worked out bit by
  // bit. The polynomial stands with its bits reversed, which is why the shifts go right.
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  // Inverted on entry and again on return, so that the result for one block can be passed in as
  // crc to go on with the next; 0 starts a new sum.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 258 becomes 0, 0, 1, 2.
void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

// A chunk is length, type, data and checksum. The length counts the data alone, while the checksum
// covers the four letters of the type as well, hence start after the length and size + 4.
void put_chunk(std::vector<unsigned char>& png, const char* type, const unsigned char* data,
               std::size_t size) {
  put_u32(png, static_cast<std::uint32_t>(size));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  put_u32(png, crc32(png.data() + start, size + 4, 0));
}

// stb writes 8-bit PNGs only; 16-bit RGBA frames get this small encoder:
// big-endian samples, the "sub" filter on every row, stb's deflate.
std::vector<unsigned char> encode_png16(int width, int height, const std::uint16_t* rgba) {
  // Four samples of two bytes make 8 bytes a pixel; each filtered row has one byte more, for its
  // filter number.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 8;
  std::vector<unsigned char> filtered(static_cast<std::size_t>(height) * (row_bytes + 1));
  std::vector<unsigned char> row(row_bytes);
  for (int y = 0; y < height; ++y) {
    const std::uint16_t* samples = rgba + static_cast<std::size_t>(y) * width * 4;
    for (std::size_t i = 0; i < row_bytes / 2; ++i) {
      // The high byte is taken by shifting, so the result is the same whatever the byte order of
      // the machine.
      row[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
      row[2 * i + 1] = static_cast<unsigned char>(samples[i] & 0xFF);
    }
    unsigned char* out = filtered.data() + static_cast<std::size_t>(y) * (row_bytes + 1);
    out[0] = 1;  // sub: each byte minus the same byte of the pixel before
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // The difference wraps modulo 256: 10 after 250 is stored as 16, and a decoder adds 250 back
      // to reach 10. The first pixel has none before it and is stored as it is.
      out[1 + i] = static_cast<unsigned char>(row[i] - (i >= 8 ? row[i - 8] : 0));
    }
  }
  // stb's compressor takes its length as an int. An empty result means failure here, and
  // write_image turns it into an OutputError.
  if (filtered.size() > INT_MAX) return {};
  int compressed_size = 0;
  // stb allocates the result with malloc, so free, not delete, has to release it.
  std::unique_ptr<unsigned char, decltype(&std::free)> compressed(
      stbi_zlib_compress(filtered.data(), static_cast<int>(filtered.size()), &compressed_size, 8),
      &std::free);
  if (!compressed) return {};

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(),
                {16, 6, 0, 0, 0});  // 16 bits, RGBA, deflate, sub-type filters, no interlace
  put_chunk(png, "IHDR", header.data(), header.size());
  put_chunk(png, "IDAT", compressed.get(), static_cast<std::size_t>(compressed_size));
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace

// The extension alone decides, without a look into the file. Formats left out here are read
// through ffmpeg.
bool reads_image_itself(const fs::path& file) {
  const std::string extension = extension_of(file);
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" ||
         extension == ".bmp" || extension == ".tga";
}

// Narrower than the reading side: JPEG is read but not written here, and 16-bit frames go to PNG
// only.
bool writes_image_itself(const fs::path& file, RawFormat format) {
  const std::string extension = extension_of(file);
  if (extension == ".png") return true;
  return format != RawFormat::rgba16 && (extension == ".bmp" || extension == ".tga");
}

namespace {

struct Header {
  int width = 0;
  int height = 0;
};

// The caller makes sure that at + 3 lies within the bytes. Each byte is widened before its shift,
// so that a top byte over 127 does not overflow an int.
std::uint32_t big_endian32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

std::optional<Header> header_of(const std::vector<unsigned char>& bytes) {
  Header header;
  int channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &header.width,
                            &header.height, &channels)) {
    return header;
  }
  // stb refuses to describe a PNG whose picture it would not decode (more
  // than 2^30 bytes); its size still deserves a plain refusal.
  static constexpr unsigned char kPngStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // The start holds the signature, the length 13 and the name IHDR, 16 bytes together; width and
  // height follow at 16 and 20, so 24 bytes must be there.
  if (bytes.size() >= 24 && std::equal(std::begin(kPngStart), std::end(kPngStart), bytes.begin())) {
    const std::uint32_t width = big_endian32(bytes, 16), height = big_endian32(bytes, 20);
    // Only a picture over the pixel limit is reported from here, for check_picture_size to refuse.
    // A smaller PNG that stb rejected is damaged in some other way and keeps stb's own reason.
    if (width <= INT_MAX && height <= INT_MAX && width > 0 && height > 0 &&
        static_cast<std::uint64_t>(width) * height >
            static_cast<std::uint64_t>(kMaxPicturePixels)) {
      return Header{static_cast<int>(width), static_cast<int>(height)};
    }
  }
  return std::nullopt;
}

// Reads from the last byte down, so the bytes 1, 2 give 513. The caller checks that at + count
// lies within the file.
std::uint64_t little_endian(const std::vector<unsigned char>& bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The bytes an uncompressed TGA or BMP file needs for the picture its header
// claims; 0 when the file is of another kind or compressed. stb decodes a
// file that ends early as if it went on with zeros.
std::uint64_t uncompressed_size(const std::vector<unsigned char>& bytes, const Header& header) {
  const auto pixels =
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
  // Only BMP headers of 40 bytes and more have the fields read below. An older BMP falls through
  // to the TGA test and fails it, as its second byte, 'M', is above 1.
  if (bytes.size() >= 54 && bytes[0] == 'B' && bytes[1] == 'M' &&
      little_endian(bytes, 14, 4) >= 40) {
    const std::uint64_t compression = little_endian(bytes, 30, 4);
    if (compression != 0 && compression != 3) return 0;  // BI_RGB, BI_BITFIELDS
    const std::uint64_t bits = little_endian(bytes, 28, 2);
    // Rows are padded to whole groups of 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) /
    // 32 * 4 gives 12 bytes.
    const std::uint64_t row = (bits * static_cast<std::uint64_t>(header.width) + 31) / 32 * 4;
    // The number at byte 10 is where the pixels start, which already counts the headers and a
    // palette.
    return little_endian(bytes, 10, 4) + row * static_cast<std::uint64_t>(header.height);
  }
  const int tga_type = bytes.size() >= 18 ? bytes[2] : 0;
  if (tga_type >= 1 && tga_type <= 3 && bytes[1] <= 1) {  // colour-mapped, true-colour, grey
    // Entry count times bytes per entry, rounded up: 256 entries of 24 bits take 768 bytes, and a
    // 15-bit entry takes 2.
    const std::uint64_t colour_map =
        bytes[1] ? little_endian(bytes, 5, 2) * ((bytes[7] + 7u) / 8) : 0;
    // 18 header bytes, then an identification field whose length is byte 0, the colour map and the
    // pixels. A 100x100 picture of 24 bits with neither field nor map needs 18 + 30000 bytes.
    return 18 + bytes[0] + colour_map + pixels * ((bytes[16] + 7u) / 8);
  }
  return 0;
}

}  // namespace

MediaInfo probe_image(const fs::path& file) {
  // The header is at the start: the whole file is read only when it is not
  // found there.
  std::vector<unsigned char> bytes = read_bytes(file, kHeaderBytes);
  std::optional<Header> header = header_of(bytes);
  // A buffer filled to the limit means there may be more of the file, so the header is looked for
  // again in all of it. A shorter buffer was the whole file, and reading again would not help.
  if (!header && bytes.size() == kHeaderBytes) header = header_of(bytes = read_bytes(file));
  if (!header) undecodable(file);
  check_picture_size(file, header->width, header->height);
  MediaInfo info;
  info.width = header->width;
  info.height = header->height;
  info.frame_count = 1;
  return info;
}

// The pixels come from stb's allocator and have to go back through it.
void DecodedImage::Free::operator()(void* pixels) const {
  stbi_image_free(pixels);
}

DecodedImage::DecodedImage(fs::path file, int width, int height, bool wide, void* pixels)
    : file_(std::move(file)), width_(width), height_(height), wide_(wide), pixels_(pixels) {}

// Checks run from cheap to costly: the header, the size limits, the length of the data, and only
// then the decoding, which allocates the whole picture.
DecodedImage decode_image(const fs::path& file, RawFormat format) {
  const std::vector<unsigned char> bytes = read_bytes(file);
  // The header first: stb would otherwise take any size it claims.
  const std::optional<Header> header = header_of(bytes);
  if (!header) undecodable(file);
  check_picture_size(file, header->width, header->height);
  const std::uint64_t needed = uncompressed_size(bytes, *header);
  // needed is 0 for compressed files and other kinds, so this test never refuses those; for them
  // stb itself has to notice a file cut short.
  if (needed > bytes.size()) {
    throw InputError("cannot read " + shown(file) + ": it ends after " +
                     std::to_string(bytes.size()) + " bytes; its " + std::to_string(header->width) +
                     "x" + std::to_string(header->height) + " picture needs " +
                     std::to_string(needed));
  }
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // The depth is fixed at decoding time: 16-bit samples for rgba16, 8-bit for the other formats,
  // whatever depth the file has. copy_to checks that it is asked for the same depth.
  const bool wide = format == RawFormat::rgba16;
  // Four channels whatever the file holds: grey, grey + alpha and RGB come
  // back as RGBA with an opaque alpha, as ffmpeg gives them.
  void* pixels = wide ? static_cast<void*>(stbi_load_16_from_memory(bytes.data(), length, &width,
                                                                    &height, &channels, 4))
                      : static_cast<void*>(stbi_load_from_memory(bytes.data(), length, &width,
                                                                 &height, &channels, 4));
  if (pixels == nullptr) undecodable(file);
  // The image owns the pixels from here on, so the throw below releases them.
  DecodedImage image(file, width, height, wide, pixels);
  if (width != header->width || height != header->height) {
    throw InputError("cannot decode " + shown(file) + ": its header and its picture differ");
  }
  return image;
}

// Copies without converting the depth; size must be exactly the bytes of the whole picture in the
// given format.
void DecodedImage::copy_to(RawFormat format, std::byte* frame, std::size_t size) const {
  const std::size_t pixel_count =
      static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  if (wide_ != (format == RawFormat::rgba16) || size != pixel_count * raw_bytes_per_pixel(format)) {
    throw InputError("cannot decode " + shown(file_) + ": frame size mismatch");
  }
  const auto* rgba = static_cast<const unsigned char*>(pixels_.get());
  // stb's order is RGBA already, so only argb8 needs its channels moved.
  if (format != RawFormat::argb8) {
    std::memcpy(frame, rgba, size);
    return;
  }
  auto* out = reinterpret_cast<unsigned char*>(frame);
  for (std::size_t i = 0; i < pixel_count; ++i, rgba += 4, out += 4) {
    // Alpha moves from the last place to the first: the bytes R, G, B, A become A, R, G, B.
    out[0] = rgba[3];
    out[1] = rgba[0];
    out[2] = rgba[1];
    out[3] = rgba[2];
  }
}

// Decodes and copies in one step. The expected size is compared before the copy, so that a wrong
// picture gets a message naming both sizes rather than a plain mismatch.
void read_image(const fs::path& file, int width, int height, RawFormat format, std::byte* frame,
                std::size_t size) {
  const DecodedImage image = decode_image(file, format);
  if (image.width() != width || image.height() != height) {
    throw InputError(shown(file) + " is " + std::to_string(image.width()) + "x" +
                     std::to_string(image.height()) + ", unlike the first image (" +
                     std::to_string(width) + "x" + std::to_string(height) + ")");
  }
  image.copy_to(format, frame, size);
}

void write_image(const fs::path& file, int width, int height, RawFormat format,
                 const std::byte* frame) {
  // The branches below rely on this test: rgba16 reaches only the PNG encoder, and the last branch
  // can only be TGA.
  if (!writes_image_itself(file, format)) {
    throw OutputError("cannot write " + shown(file) + ": not a format written here");
  }
  const std::size_t pixel_count =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const auto* source = reinterpret_cast<const unsigned char*>(frame);
  std::vector<unsigned char> rgba;
  if (format == RawFormat::argb8) {
    rgba.resize(pixel_count * 4);
    unsigned char* out = rgba.data();
    for (std::size_t i = 0; i < pixel_count; ++i, source += 4, out += 4) {
      // The reverse of copy_to: A, R, G, B goes back to the R, G, B, A that stb's writers take.
      // The frame itself stays unchanged, as the result goes to a buffer of its own.
      out[0] = source[1];
      out[1] = source[2];
      out[2] = source[3];
      out[3] = source[0];
    }
    source = rgba.data();
  }
  std::vector<unsigned char> encoded;
  const std::string extension = extension_of(file);
  int ok = 0;
  if (format == RawFormat::rgba16) {
    encoded = encode_png16(width, height, reinterpret_cast<const std::uint16_t*>(frame));
    ok = !encoded.empty();
  } else if (extension == ".png") {
    ok = stbi_write_png_to_func(append_to, &encoded, width, height, 4, source, width * 4);
  } else if (extension == ".bmp") {
    ok = stbi_write_bmp_to_func(append_to, &encoded, width, height, 4, source);
  } else {
    ok = stbi_write_tga_to_func(append_to, &encoded, width, height, 4, source);
  }
  // The picture is encoded in memory first, so a failure up to here leaves an existing file
  // untouched.
  if (!ok) throw OutputError("cannot encode " + shown(file));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(encoded.data()),
            static_cast<std::streamsize>(encoded.size()));
  // Closing flushes what is buffered, so a full disk may show only now. A failed open or write
  // leaves its mark on the stream too, and the one test after this covers them all.
  out.close();
  if (!out) throw OutputError("cannot write " + shown(file));
}

}  // namespace orvanel::cli
