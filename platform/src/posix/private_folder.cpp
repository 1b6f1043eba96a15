#include "orvanel/platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "orvanel/platform/descriptor_io.h"
#include "orvanel/platform/unique_fd.h"

namespace orvanel::platform {
namespace {

struct OpenedFolder {
  UniqueFd folder;
  PrivateFolderStatus status;
};

OpenedFolder failed(int error, bool refused = false) {
  return {UniqueFd(), {error, refused}};
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

int open_folder(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

UniqueFd open_base(const std::string& base, int& error) {
  int fd = open_folder(base);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    fd = open_folder(base);
  }
  error = fd < 0 ? errno : 0;
  return UniqueFd(fd);
}

// Refuses what is not ours. Only the effective user (and root) could have
// made a folder or file that the user owns, so nothing else can be redirected.
int ownership_error(int fd, bool want_folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISLNK(info.st_mode)) return ELOOP;
  if (want_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return want_folder ? ENOTDIR : EPERM;
  }
  if (info.st_uid != ::geteuid()) return EPERM;
  return 0;
}

// Walks the chain one folder at a time through descriptors: no level is
// looked up again by its path, so nothing can be swapped between the check
// and the use.
OpenedFolder open_chain(const std::string& base, std::string_view chain) {
  int error = 0;
  UniqueFd current = open_base(base, error);
  if (!current) return failed(error);
  while (!chain.empty()) {
    const std::size_t slash = chain.find('/');
    const std::string name(chain.substr(0, slash));
    chain = slash == std::string_view::npos ? std::string_view() : chain.substr(slash + 1);
    if (!is_plain_name(name)) return failed(EINVAL);
    if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
    // O_PATH names the entry itself: a link is seen as a link, and nothing
    // planted there (a FIFO, a device) is opened for real.
    UniqueFd next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return failed(errno);
    if (const int refused = ownership_error(next.get(), true)) return failed(refused, true);
    current = std::move(next);
  }
  return {std::move(current), {}};
}

// Opens a file of the folder for writing without following a link and
// without blocking on a FIFO planted in its place; nothing is truncated or
// written before the file has proved to be ours.
UniqueFd open_private_file(int folder, std::string_view name, int extra_flags, int& error) {
  if (!is_plain_name(name) || name.find('/') != std::string_view::npos) {
    error = EINVAL;
    return UniqueFd();
  }
  const std::string file_name(name);
  int fd;
  do {
    fd = ::openat(folder, file_name.c_str(),
                  O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | extra_flags,
                  0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return UniqueFd();
  }
  UniqueFd file(fd);
  error = ownership_error(fd, false);
  if (error != 0) return UniqueFd();
  // Back to blocking writes, for this process and for a child that inherits it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace

PrivateFolderStatus make_private_folders(const std::string& base, std::string_view chain) {
  return open_chain(base, chain).status;
}

CreatedFile create_private_file(const std::string& base, std::string_view chain,
                                std::string_view name) {
  CreatedFile result;
  OpenedFolder opened = open_chain(base, chain);
  if (!opened.folder) {
    result.error = opened.status.error;
    return result;
  }
  UniqueFd file = open_private_file(opened.folder.get(), name, 0, result.error);
  if (!file) return result;
  if (::ftruncate(file.get(), 0) != 0) {
    result.error = errno;
    return result;
  }
  result.file = std::move(file);
  return result;
}

bool append_to_private_file(const std::string& base, std::string_view chain, std::string_view name,
                            std::string_view data) {
  OpenedFolder opened = open_chain(base, chain);
  if (!opened.folder) return false;
  int error = 0;
  UniqueFd file = open_private_file(opened.folder.get(), name, O_APPEND, error);
  if (!file) return false;
  const bool written = write_all(file.get(), data);
  return ::close(file.release()) == 0 && written;
}

}  // namespace orvanel::platform
