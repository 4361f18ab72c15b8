#pragma once

#include <filesystem>
#include <utility>

namespace runtime {

// Where one standard stream of a started program comes from or goes to.
class Redirect {
 public:
  enum class Kind { Inherit, Null, Descriptor, File };

  // The parent's own stream.
  Redirect() = default;
  static Redirect Inherit() noexcept { return Redirect(Kind::Inherit); }
  // /dev/null.
  static Redirect Null() noexcept { return Redirect(Kind::Null); }
  // A descriptor the caller keeps owning; the child gets a copy of it.
  static Redirect Descriptor(int fd) noexcept {
    Redirect redirect(Kind::Descriptor);
    redirect.fd_ = fd;
    return redirect;
  }
  // A file opened for this stream: read for standard input; for output created with mode 0600 and
  // appended to or truncated.
  static Redirect File(std::filesystem::path path, bool append = false) {
    Redirect redirect(Kind::File);
    redirect.path_ = std::move(path);
    redirect.append_ = append;
    return redirect;
  }

  Kind GetKind() const noexcept { return kind_; }
  int Fd() const noexcept { return fd_; }
  const std::filesystem::path& Path() const noexcept { return path_; }
  bool Append() const noexcept { return append_; }

 private:
  explicit Redirect(Kind kind) noexcept : kind_(kind) {}

  Kind kind_ = Kind::Inherit;
  int fd_ = -1;
  std::filesystem::path path_;
  bool append_ = false;
};

}  // namespace runtime
