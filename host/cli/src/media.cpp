/*
 * Connects the renderer to files: it probes an input, reads its frames as raw pixels and writes
 * the rendered ones. PNG, JPEG, BMP and TGA pictures are read in process; other inputs go through
 * ffprobe and ffmpeg child processes over pipes. probe_input comes first, since its MediaInfo
 * decides which source open_source builds, whether it may seek, and what size and rate a FrameSink
 * uses. Images are written one file at a time, each under a partial name and then renamed, while a
 * video is one ffmpeg process that takes every frame.
 */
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

// Error output may run over many lines; the first is enough for a message, and an empty one is
// replaced so that the message does not end in a colon.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "unknown reason" : line;
}

// "key=value" lines of ffprobe's default writer, in the order written (the
// stream's entries before the format's).
std::vector<std::string> fields(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> values;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests only the start of the line, so a key also has to match from its
    // first letter.
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

// The first value wins, which is the stream's where the format has the same key. A missing key
// gives an empty string.
std::string field(const std::string& text, const std::string& key) {
  std::vector<std::string> values = fields(text, key);
  return values.empty() ? std::string() : values.front();
}

std::optional<double> seconds_of(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    // The whole text has to be a number: "N/A" throws, and "12x" stops after two characters; both
    // give no value, as do infinities.
    if (used == text.size() && std::isfinite(value)) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// "%.6f": ffmpeg's time syntax, to the microsecond.
std::string time_argument(double seconds) {
  char text[48];
  // A negative time is raised to 0, so rounding around the first frame cannot produce a negative
  // seek.
  std::snprintf(text, sizeof text, "%.6f", std::max(0.0, seconds));
  return text;
}

// The display rotation, from the display matrix's side data (ffmpeg 5 and
// later) or the older "rotate" tag.
double display_rotation(const std::string& report) {
  for (const char* key : {"rotation", "TAG:rotate"}) {
    const std::string text = field(report, key);
    // A missing or unreadable value passes on to the older tag, and with neither the picture
    // counts as not turned.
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

// Describes one file: simple images through their own header, the rest through ffprobe. Only the
// width and height are required; other fields that are missing keep their defaults.
MediaInfo probe_file(const fs::path& file) {
  if (reads_image_itself(file)) return probe_image(file);
  CapturedRun run;
  try {
    run =
        run_captured({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height,nb_frames,r_frame_rate,avg_frame_rate,start_time:"
                      "stream_tags=rotate:stream_side_data=rotation:format=start_time,format_name",
                      "-of", "default=nw=1", "--", ffmpeg_path(file)});
  } catch (const std::exception& e) {
    throw InputError(e.what());
  }
  if (run.status != 0) {
    throw InputError("cannot read " + file.string() + ": " + first_line(run.err));
  }
  MediaInfo info;
  try {
    // stoi throws on an empty field, which is how a file without a video stream ends up as "no
    // picture".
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
  // "0/0" is ffprobe's way of saying that the rate is unknown.
  if (!rate.empty() && rate != "0/0") info.frame_rate = rate;
  // Seeking lands before the time asked for, and a frame's time tells its
  // place, only in containers with an index of their key frames and the
  // frames' own times: MPEG-TS may land on the key frame after the time, a
  // frame or more too late, and AVI times its frames by their decoding order
  // (a frame early with B-frames).
  const std::string container = field(run.out, "format_name");
  const bool indexed = container.rfind("mov,mp4", 0) == 0 || container == "matroska,webm";
  // Equal nominal and average rates stand for a constant frame rate. Without it a frame's number
  // could not be turned into its time, and a seek would land on the wrong frame.
  info.seekable = indexed && !rate.empty() && rate == field(run.out, "avg_frame_rate") &&
                  frames_to_seconds(1, rate).has_value();
  // The stream's start first (twice in a container that lists programs),
  // the format's (the earliest of its streams') last.
  const std::vector<std::string> starts = fields(run.out, "start_time");
  if (starts.size() >= 2) {
    const std::optional<double> picture = seconds_of(starts.front());
    const std::optional<double> file_start = seconds_of(starts.back());
    // How much later the picture starts than the file: 1.5 and 1.0 give 0.5 seconds. With a single
    // start time there is nothing to compare, and the offset keeps its default.
    if (picture && file_start) info.picture_offset = std::max(0.0, *picture - *file_start);
  }
  try {
    // Many containers do not store a count; ffprobe then prints "N/A", stol throws, and the count
    // stays unknown.
    const long frames = std::stol(field(run.out, "nb_frames"));
    if (frames > 0) info.frame_count = frames;
  } catch (const std::exception&) {
  }
  // An image file counts as one frame even when ffprobe reports none or more.
  if (has_image_extension(file)) info.frame_count = 1;
  return info;
}

int count_audio_streams(const fs::path& file) {
  CapturedRun run;
  try {
    run = run_captured({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                        "stream=index", "-of", "csv=p=0", "--", ffmpeg_path(file)});
  } catch (const std::exception& e) {
    throw InputError(e.what());
  }
  // A failure here costs only the sound: the picture was probed before, so the run can go on
  // without audio.
  if (run.status != 0) return 0;
  std::istringstream lines(run.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) count += line.empty() ? 0 : 1;
  return count;
}

std::vector<std::string> reader_arguments(const fs::path& file, RawFormat format,
                                          std::optional<double> seek = std::nullopt) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin"};
  // Placed before -i, the seek applies to the input, so ffmpeg jumps close to the time instead of
  // decoding everything before it.
  if (seek) args.insert(args.end(), {"-ss", time_argument(*seek)});
  // passthrough hands over each decoded frame once; otherwise ffmpeg could repeat or drop frames
  // to keep a steady rate, and frame numbers would shift.
  args.insert(args.end(), {"-i", ffmpeg_path(file), "-map", "0:v:0", "-fps_mode", "passthrough",
                           "-f", "rawvideo", "-pix_fmt", ffmpeg_pixel_format(format), "pipe:1"});
  return args;
}

// Frames of one ffmpeg process, read from its pipe in order. A read that comes up short is the end
// of the clip, and a partial last frame is not delivered.
class VideoSource : public FrameSource {
 public:
  // Starts `seek` seconds in, then drops `skip` frames.
  VideoSource(const fs::path& file, RawFormat format, std::optional<double> seek, long skip)
      : ffmpeg_(reader_arguments(file, format, seek), ChildProcess::Pipe::from_child, true),
        skip_(skip) {}
  bool next(std::byte* frame, std::size_t size) override {
    if (done_) return false;
    // The frames before the first are read into the caller's frame: no
    // memory of their own.
    for (; skip_ > 0; --skip_) {
      if (ffmpeg_.read_full(frame, size) != size) {
        done_ = true;
        return false;
      }
    }
    if (ffmpeg_.read_full(frame, size) == size) return true;
    done_ = true;
    return false;
  }
  // Unlike stop, this neither waits nor changes done_: it ends the process, and a read waiting on
  // the pipe then comes up short.
  void interrupt() override { ffmpeg_.terminate(); }
  void stop() override {
    done_ = true;
    ffmpeg_.terminate();
    ffmpeg_.wait();
  }

 private:
  ChildProcess ffmpeg_;
  long skip_ = 0;
  bool done_ = false;
};

// Frames from a list of image files, one per file. prepare decodes the next file ahead of time,
// before a frame buffer is needed; next copies it out and moves on. Files that need ffmpeg are
// only marked as prepared, and are read in next.
class FolderSource : public FrameSource {
 public:
  FolderSource(const MediaInfo& info, RawFormat format, long first_frame)
      : info_(info),
        format_(format),
        index_(std::min(static_cast<std::size_t>(first_frame), info_.files.size())) {}
  bool prepare() override {
    if (prepared_) return true;
    if (index_ >= info_.files.size()) return false;
    const fs::path& file = info_.files[index_];
    if (reads_image_itself(file)) {
      decoded_.emplace(decode_image(file, format_));
      check_size(file, decoded_->width(), decoded_->height());
    }
    // Set only after decoding and the size check, so a file that throws does not count as
    // prepared.
    prepared_ = true;
    return true;
  }
  bool next(std::byte* frame, std::size_t size) override {
    if (!prepare()) return false;
    prepared_ = false;
    const fs::path& file = info_.files[index_++];
    if (decoded_) {
      // Moved into a local, so the decoded pixels are released on return and not kept until the
      // next file.
      const DecodedImage image = std::move(*decoded_);
      decoded_.reset();
      image.copy_to(format_, frame, size);
      return true;
    }
    // Each file is probed again, because a different size would shift the rows of the raw frame.
    const MediaInfo one = probe_file(file);
    check_size(file, one.width, one.height);
    ChildProcess ffmpeg(reader_arguments(file, format_), ChildProcess::Pipe::from_child, true);
    const bool complete = ffmpeg.read_full(frame, size) == size;
    // One frame is enough: a file with more pictures would leave ffmpeg blocked on a pipe nobody
    // reads, and waiting for it would not end.
    ffmpeg.terminate();
    ffmpeg.wait();
    if (!complete) throw InputError("cannot decode " + file.string());
    return true;
  }
  void stop() override {
    // Moves past the last file, so later calls of prepare and next return false.
    index_ = info_.files.size();
    prepared_ = false;
    decoded_.reset();
  }

 private:
  // A run has one frame size, the one MediaInfo took from the first image.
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

// The audio input of a video output: the source from the time of the first
// frame rendered, as long as the frames rendered last.
std::vector<std::string> audio_input(const MediaInfo& info, const SinkSettings& settings) {
  // An empty result means a video without sound, also when the frame rate cannot be turned into a
  // time.
  if (!settings.audio_from || info.audio_streams == 0) return {};
  const std::optional<double> start = frames_to_seconds(settings.first_frame, info.frame_rate);
  if (!start) return {};
  std::vector<std::string> args;
  if (settings.first_frame > 0)
    args.insert(args.end(), {"-ss", time_argument(info.picture_offset + *start)});
  if (settings.frame_count) {
    // Placed before -i like the seek, so both act on the audio file and not on the frames from the
    // pipe. At 24/1, first frame 48 and 120 frames give a start of 2 seconds and a length of 5.
    const std::optional<double> length = frames_to_seconds(*settings.frame_count, info.frame_rate);
    if (length) args.insert(args.end(), {"-t", time_argument(*length)});
  }
  args.insert(args.end(), {"-i", ffmpeg_path(*settings.audio_from)});
  return args;
}

std::vector<std::string> writer_arguments(const fs::path& output, OutputKind kind,
                                          const MediaInfo& info, RawFormat format,
                                          const SinkSettings& settings) {
  // These options describe the raw frames on the pipe, which carry no header: format, size and
  // rate must match what is written. Options added after the last input belong to the output, so a
  // second -pix_fmt does not contradict the first.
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
    case OutputKind::folder:
    case OutputKind::sequence:
      // One file at a time: a sequence's file goes under a partial name first.
      args.insert(args.end(), {"-frames:v", "1", "-update", "1", ffmpeg_path(output)});
      break;
    case OutputKind::video: {
      const std::vector<std::string> audio = audio_input(info, settings);
      if (!audio.empty()) {
        args.insert(args.end(), audio.begin(), audio.end());
        // Input 0 is the pipe and input 1 the source file: the picture comes from the rendered
        // frames, and only the sound from the original.
        args.insert(args.end(), {"-map", "0:v", "-map", "1:a"});
      }
      const std::string extension = lower(output.extension().string());
      // Players expect 4:2:0 in these containers; it needs even sizes.
      const bool common_player_format =
          extension == ".mp4" || extension == ".mov" || extension == ".m4v";
      // Each colour sample covers 2x2 pixels, so with an odd side the choice of pixel format is
      // left to ffmpeg.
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
  // fmod keeps the sign, so 360 is added and the remainder taken again: -90 becomes 270, and 450
  // becomes 90. The tolerance of one degree below takes up rounding in the matrix.
  const double turned = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return std::fabs(turned - 90.0) < 1.0 || std::fabs(turned - 270.0) < 1.0;
}

// Wider than reads_image_itself: the extra formats are images too, but pass through ffmpeg.
bool has_image_extension(const fs::path& path) {
  static const char* const kImages[] = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                        ".tiff", ".webp", ".ppm",  ".exr", ".tga"};
  const std::string extension = lower(path.extension().string());
  return std::any_of(std::begin(kImages), std::end(kImages),
                     [&](const char* known) { return extension == known; });
}

// A folder becomes a clip with one frame per image, a file is probed alone. Filling info.files is
// what later makes open_source read a list.
MediaInfo probe_input(const fs::path& input) {
  std::error_code error;
  if (fs::is_directory(input, error)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(input, error)) {
      // A hidden file is no frame: a sequence's frame being written is one.
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && has_image_extension(entry.path()) && name[0] != '.')
        files.push_back(entry.path());
    }
    if (error) throw InputError("cannot list " + input.string() + ": " + error.message());
    if (files.empty()) throw InputError("no images in the folder " + input.string());
    // A directory is listed in no set order. Sorting goes by characters, so frame_10 comes before
    // frame_2: numbers need leading zeros to play in order.
    std::sort(files.begin(), files.end());
    // The first image sets the size and rate for the whole folder; the others are checked against
    // its size as they are read.
    MediaInfo info = probe_file(files.front());
    info.frame_count = static_cast<long>(files.size());
    info.files = std::move(files);
    return info;
  }
  if (!fs::exists(input, error)) throw InputError("no such file: " + input.string());
  MediaInfo info = probe_file(input);
  if (!reads_image_itself(input) && !has_image_extension(input))
    info.audio_streams = count_audio_streams(input);
  return info;
}

// Multiplies by the denominator before dividing: 30 frames at "30000/1001" last 30 * 1001 / 30000
// = 1.001 seconds. A plain "25" has the denominator 1. Rates that are not positive numbers give no
// value.
std::optional<double> frames_to_seconds(long frames, const std::string& frame_rate) {
  const auto slash = frame_rate.find('/');
  const std::optional<double> numerator = seconds_of(frame_rate.substr(0, slash));
  const std::optional<double> denominator =
      slash == std::string::npos ? 1.0 : seconds_of(frame_rate.substr(slash + 1));
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  return static_cast<double>(frames) * *denominator / *numerator;
}

std::unique_ptr<FrameSource> open_source(const fs::path& input, const MediaInfo& info,
                                         RawFormat format, long first_frame) {
  if (!info.files.empty()) return std::make_unique<FolderSource>(info, format, first_frame);
  // A single image read in process is treated as a folder of one file, which saves a second kind
  // of source.
  if (reads_image_itself(input)) {
    MediaInfo one = info;
    one.files = {input};
    return std::make_unique<FolderSource>(one, format, first_frame);
  }
  if (first_frame > 0 && info.seekable) {
    const std::optional<double> at = frames_to_seconds(first_frame, info.frame_rate);
    const std::optional<double> half = frames_to_seconds(1, info.frame_rate);
    if (at && half) {
      // Aims half a frame early, so that rounding cannot step over the frame: frame 10 at 25 fps
      // is at 0.4 seconds and the seek goes to 0.38, behind frame 9 at 0.36. Nothing is left to
      // skip.
      return std::make_unique<VideoSource>(input, format, info.picture_offset + *at - *half / 2, 0);
    }
  }
  // Without a reliable seek the clip is decoded from its start and the earlier frames are dropped:
  // slower, but exact.
  return std::make_unique<VideoSource>(input, format, std::nullopt, first_frame);
}

OutputKind output_kind(const fs::path& output) {
  std::error_code error;
  const std::string text = output.string();
  // A folder that does not exist yet is recognised only by its closing slash; without one, "out"
  // would count as a video.
  if (fs::is_directory(output, error) || (!text.empty() && text.back() == '/')) {
    return OutputKind::folder;
  }
  if (!has_image_extension(output)) return OutputKind::video;
  return has_number_pattern(output) ? OutputKind::sequence : OutputKind::image;
}

FrameSink::FrameSink(const fs::path& output, OutputKind kind, const MediaInfo& info,
                     RawFormat format, const SinkSettings& settings)
    : output_(output),
      kind_(kind),
      names_(output, kind == OutputKind::folder, settings.first_number),
      width_(info.width),
      height_(info.height),
      format_(format) {
  std::error_code error;
  const fs::path folder = kind == OutputKind::folder ? output : output.parent_path();
  if (kind != OutputKind::video && !folder.empty()) {
    // An existing folder is no error here, so a run can write into the same one again.
    fs::create_directories(folder, error);
    if (error) throw OutputError("cannot create " + folder.string() + ": " + error.message());
  }
  // Images of a sequence are written one by one (write_image_file).
  if (kind != OutputKind::video) return;
  try {
    ffmpeg_ = std::make_unique<ChildProcess>(writer_arguments(output, kind, info, format, settings),
                                             ChildProcess::Pipe::to_child);
  } catch (const std::exception& e) {
    throw OutputError(e.what());
  }
}

FrameSink::~FrameSink() {
  // Waits so that no child process is left behind. The status is not looked at, since a destructor
  // should not throw; call finish to learn of a failure.
  if (ffmpeg_) ffmpeg_->wait();
}

fs::path FrameSink::image_path(long frame) const {
  return kind_ == OutputKind::image ? output_ : names_.path(frame);
}

// Writes to the partial name and renames it, so the final name never shows a half-written frame.
void FrameSink::write_image_file(long frame, const std::byte* pixels, std::size_t size) {
  // A single image is replaced by the latest frame, as ffmpeg's image writer
  // does.
  const fs::path final_path = image_path(frame);
  const fs::path partial = kind_ == OutputKind::image
                               ? FrameNames(output_, false, 0).partial_path(0)
                               : names_.partial_path(frame);
  std::error_code error;
  try {
    if (writes_image_itself(final_path, format_)) {
      write_image(partial, width_, height_, format_, pixels);
    } else {
      MediaInfo info;
      info.width = width_;
      info.height = height_;
      ChildProcess ffmpeg(writer_arguments(partial, OutputKind::image, info, format_, {}),
                          ChildProcess::Pipe::to_child);
      // Both results count: ffmpeg may take all the bytes and still fail while encoding or writing
      // the file.
      const bool taken = ffmpeg.write_all(pixels, size);
      const int status = ffmpeg.wait();
      if (!taken || status != 0) {
        throw OutputError("ffmpeg could not write " + final_path.string() + " (status " +
                          std::to_string(status) + ")");
      }
    }
  } catch (...) {
    fs::remove(partial, error);
    throw;
  }
  // Both names lie in the same folder, so this is a plain rename rather than a copy, and it
  // replaces an older file.
  fs::rename(partial, final_path, error);
  if (error) {
    std::error_code ignored;
    // Uses its own error code, so that the message below still gives the reason the rename failed.
    fs::remove(partial, ignored);
    throw OutputError("cannot write " + final_path.string() + ": " + error.message());
  }
}

void FrameSink::write(long frame, const std::byte* pixels, std::size_t size) {
  if (!ffmpeg_) {
    write_image_file(frame, pixels, size);
    ++written_;
    return;
  }
  // A failed write means the process has closed its end, for example after an encoder error.
  if (!ffmpeg_->write_all(pixels, size)) {
    throw OutputError("ffmpeg stopped taking frames for " + output_.string());
  }
  ++written_;
}

// Needed after the last frame of a video: the file is complete, and a late encoding error known,
// only when ffmpeg has ended. Images were already checked one by one.
void FrameSink::finish() {
  if (!ffmpeg_) return;
  const int status = ffmpeg_->wait();
  if (status != 0) {
    throw OutputError("ffmpeg could not write " + output_.string() + " (status " +
                      std::to_string(status) + ")");
  }
}

}  // namespace orvanel::cli
