#include "orvanel/cli/media.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "orvanel/cli/image_files.h"
#include "orvanel/cli/input_limits.h"

namespace orvanel::cli {
namespace {

namespace fs = std::filesystem;
using platform::CapturedRun;
using platform::ChildProcess;
using platform::run_captured;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "unknown reason" : line;
}

// "key=value" lines of ffprobe's default writer.
std::string field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// The display rotation, from the display matrix's side data (ffmpeg 5 and
// later) or the older "rotate" tag.
double display_rotation(const std::string& report) {
  for (const char* key : {"rotation", "TAG:rotate"}) {
    const std::string text = field(report, key);
    if (text.empty()) continue;
    try {
      return std::stod(text);
    } catch (const std::exception&) {
    }
  }
  return 0.0;
}

// A path as ffmpeg gets it: UTF-8 with "/" between its parts, which ffmpeg
// takes on every system (and which a Linux ffmpeg started under Wine
// understands when the path names no drive).
std::string ffmpeg_path(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

MediaInfo probe_file(const fs::path& file) {
  if (reads_image_itself(file)) return probe_image(file);
  CapturedRun run;
  try {
    run = run_captured({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height,nb_frames,r_frame_rate:stream_tags=rotate:"
                        "stream_side_data=rotation",
                        "-of", "default=nw=1", "--", ffmpeg_path(file)});
  } catch (const std::exception& e) {
    throw InputError(e.what());
  }
  if (run.status != 0) {
    throw InputError("cannot read " + file.string() + ": " + first_line(run.err));
  }
  MediaInfo info;
  try {
    info.width = std::stoi(field(run.out, "width"));
    info.height = std::stoi(field(run.out, "height"));
  } catch (const std::exception&) {
    throw InputError("no picture in " + file.string());
  }
  // ffprobe reports the stored size; ffmpeg turns the frames as they are to
  // be shown, and a frame of the stored size would be read across the rows.
  if (rotation_swaps_sides(display_rotation(run.out))) std::swap(info.width, info.height);
  check_picture_size(file, info.width, info.height);
  const std::string rate = field(run.out, "r_frame_rate");
  if (!rate.empty() && rate != "0/0") info.frame_rate = rate;
  try {
    const long frames = std::stol(field(run.out, "nb_frames"));
    if (frames > 0) info.frame_count = frames;
  } catch (const std::exception&) {
  }
  if (has_image_extension(file)) info.frame_count = 1;
  return info;
}

std::vector<std::string> reader_arguments(const fs::path& file, RawFormat format) {
  return {"ffmpeg",    "-v",
          "error",     "-nostdin",
          "-i",        ffmpeg_path(file),
          "-map",      "0:v:0",
          "-fps_mode", "passthrough",
          "-f",        "rawvideo",
          "-pix_fmt",  ffmpeg_pixel_format(format),
          "pipe:1"};
}

class VideoSource : public FrameSource {
 public:
  VideoSource(const fs::path& file, RawFormat format)
      : ffmpeg_(reader_arguments(file, format), ChildProcess::Pipe::from_child, true) {}
  bool next(std::byte* frame, std::size_t size) override {
    if (done_) return false;
    if (ffmpeg_.read_full(frame, size) == size) return true;
    done_ = true;
    return false;
  }
  void interrupt() override { ffmpeg_.terminate(); }
  void stop() override {
    done_ = true;
    ffmpeg_.terminate();
    ffmpeg_.wait();
  }

 private:
  ChildProcess ffmpeg_;
  bool done_ = false;
};

class FolderSource : public FrameSource {
 public:
  FolderSource(const MediaInfo& info, RawFormat format) : info_(info), format_(format) {}
  bool prepare() override {
    if (prepared_) return true;
    if (index_ >= info_.files.size()) return false;
    const fs::path& file = info_.files[index_];
    if (reads_image_itself(file)) {
      decoded_.emplace(decode_image(file, format_));
      check_size(file, decoded_->width(), decoded_->height());
    }
    prepared_ = true;
    return true;
  }
  bool next(std::byte* frame, std::size_t size) override {
    if (!prepare()) return false;
    prepared_ = false;
    const fs::path& file = info_.files[index_++];
    if (decoded_) {
      const DecodedImage image = std::move(*decoded_);
      decoded_.reset();
      image.copy_to(format_, frame, size);
      return true;
    }
    const MediaInfo one = probe_file(file);
    check_size(file, one.width, one.height);
    ChildProcess ffmpeg(reader_arguments(file, format_), ChildProcess::Pipe::from_child, true);
    const bool complete = ffmpeg.read_full(frame, size) == size;
    ffmpeg.terminate();
    ffmpeg.wait();
    if (!complete) throw InputError("cannot decode " + file.string());
    return true;
  }
  void stop() override {
    index_ = info_.files.size();
    prepared_ = false;
    decoded_.reset();
  }

 private:
  void check_size(const fs::path& file, int width, int height) const {
    if (width != info_.width || height != info_.height) {
      throw InputError(file.string() + " is " + std::to_string(width) + "x" +
                       std::to_string(height) + ", unlike the first image (" +
                       std::to_string(info_.width) + "x" + std::to_string(info_.height) + ")");
    }
  }

  MediaInfo info_;
  RawFormat format_;
  std::size_t index_ = 0;
  bool prepared_ = false;
  std::optional<DecodedImage> decoded_;
};

std::vector<std::string> writer_arguments(const fs::path& output, OutputKind kind,
                                          const MediaInfo& info, RawFormat format) {
  std::vector<std::string> args = {
      "ffmpeg",   "-v",
      "error",    "-y",
      "-f",       "rawvideo",
      "-pix_fmt", ffmpeg_pixel_format(format),
      "-s",       std::to_string(info.width) + "x" + std::to_string(info.height),
      "-r",       info.frame_rate,
      "-i",       "pipe:0"};
  switch (kind) {
    case OutputKind::image:
      args.insert(args.end(), {"-frames:v", "1", "-update", "1", ffmpeg_path(output)});
      break;
    case OutputKind::folder:
      args.insert(args.end(), {"-start_number", "1", ffmpeg_path(output / "frame_%06d.png")});
      break;
    case OutputKind::video: {
      const std::string extension = lower(output.extension().string());
      // Players expect 4:2:0 in these containers; it needs even sizes.
      const bool common_player_format =
          extension == ".mp4" || extension == ".mov" || extension == ".m4v";
      if (common_player_format && info.width % 2 == 0 && info.height % 2 == 0) {
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
      }
      args.push_back(ffmpeg_path(output));
      break;
    }
  }
  return args;
}

}  // namespace

bool rotation_swaps_sides(double degrees) {
  if (!std::isfinite(degrees)) return false;
  const double turned = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return std::fabs(turned - 90.0) < 1.0 || std::fabs(turned - 270.0) < 1.0;
}

bool has_image_extension(const fs::path& path) {
  static const char* const kImages[] = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                        ".tiff", ".webp", ".ppm",  ".exr", ".tga"};
  const std::string extension = lower(path.extension().string());
  return std::any_of(std::begin(kImages), std::end(kImages),
                     [&](const char* known) { return extension == known; });
}

MediaInfo probe_input(const fs::path& input) {
  std::error_code error;
  if (fs::is_directory(input, error)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(input, error)) {
      if (entry.is_regular_file() && has_image_extension(entry.path()))
        files.push_back(entry.path());
    }
    if (error) throw InputError("cannot list " + input.string() + ": " + error.message());
    if (files.empty()) throw InputError("no images in the folder " + input.string());
    std::sort(files.begin(), files.end());
    MediaInfo info = probe_file(files.front());
    info.frame_count = static_cast<long>(files.size());
    info.files = std::move(files);
    return info;
  }
  if (!fs::exists(input, error)) throw InputError("no such file: " + input.string());
  return probe_file(input);
}

std::unique_ptr<FrameSource> open_source(const fs::path& input, const MediaInfo& info,
                                         RawFormat format) {
  if (!info.files.empty()) return std::make_unique<FolderSource>(info, format);
  if (reads_image_itself(input)) {
    MediaInfo one = info;
    one.files = {input};
    return std::make_unique<FolderSource>(one, format);
  }
  return std::make_unique<VideoSource>(input, format);
}

OutputKind output_kind(const fs::path& output) {
  std::error_code error;
  const std::string text = output.string();
  if (fs::is_directory(output, error) || (!text.empty() && text.back() == '/')) {
    return OutputKind::folder;
  }
  return has_image_extension(output) ? OutputKind::image : OutputKind::video;
}

FrameSink::FrameSink(const fs::path& output, OutputKind kind, const MediaInfo& info,
                     RawFormat format)
    : output_(output), kind_(kind), width_(info.width), height_(info.height), format_(format) {
  std::error_code error;
  if (kind == OutputKind::folder) {
    fs::create_directories(output, error);
    if (error) throw OutputError("cannot create " + output.string() + ": " + error.message());
  }
  if (kind != OutputKind::video && writes_image_itself(image_path(1), format)) return;
  try {
    ffmpeg_ = std::make_unique<ChildProcess>(writer_arguments(output, kind, info, format),
                                             ChildProcess::Pipe::to_child);
  } catch (const std::exception& e) {
    throw OutputError(e.what());
  }
}

FrameSink::~FrameSink() {
  if (ffmpeg_) ffmpeg_->wait();
}

fs::path FrameSink::image_path(long number) const {
  if (kind_ != OutputKind::folder) return output_;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06ld.png", number);
  return output_ / name;
}

void FrameSink::write(const std::byte* frame, std::size_t size) {
  if (!ffmpeg_) {
    // Like ffmpeg's image writer: a single image takes the latest frame.
    write_image(image_path(written_ + 1), width_, height_, format_, frame);
    ++written_;
    return;
  }
  if (!ffmpeg_->write_all(frame, size)) {
    throw OutputError("ffmpeg stopped taking frames for " + output_.string());
  }
  ++written_;
}

void FrameSink::finish() {
  if (!ffmpeg_) return;
  const int status = ffmpeg_->wait();
  if (status != 0) {
    throw OutputError("ffmpeg could not write " + output_.string() + " (status " +
                      std::to_string(status) + ")");
  }
}

}  // namespace orvanel::cli
