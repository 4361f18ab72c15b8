// Bytes as a downloaded package file: the signature trailer, its verification against a key whose
// secret half nobody has, and the payload reader with every accessor on what it accepts. The file
// is a memfd reached by its /proc/self/fd name, so that the path-based readers open it as they
// open a download. Besides not crashing: the verification never accepts, its verdict agrees with
// the trailer read on its own, and every byte the reader hands out lies inside the payload.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PackageFuzzKey.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "package_reader: %s\n", what);
  std::abort();
}

// One memory file, emptied and refilled for each input.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) {
      Fail("memfd_create failed");
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  void Reset() const {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      Fail("cannot empty the memory file");
    }
  }
  void Fill(const std::uint8_t* data, std::size_t size) const {
    Reset();
    for (std::size_t done = 0; done < size;) {
      const ssize_t wrote = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (wrote <= 0) {
        Fail("cannot fill the memory file");
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
  std::string Contents() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
      Fail("cannot stat the memory file");
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (!bytes.empty() && ::pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      Fail("cannot read the memory file");
    }
    return bytes;
  }
  int Fd() const { return fd_; }
  std::filesystem::path Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Whether needle occurs in haystack; memmem's search stays linear on repetitive bytes.
bool Contains(std::string_view haystack, std::string_view needle) {
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

std::uint32_t Le32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

void CheckTrailerAndVerification(const std::filesystem::path& path, std::string_view input) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::optional<package::Trailer> trailer = package::ReadTrailer(path);
  const bool endsInMagic =
      input.size() >= package::kTrailerSize && std::memcmp(bytes + input.size() - package::kTrailerSize,
                                                           package::kTrailerMagic, sizeof package::kTrailerMagic) == 0;
  if (trailer.has_value() != endsInMagic) {
    Fail("a trailer was read where the file does not end in one, or missed where it does");
  }
  if (trailer) {
    const std::uint8_t* at = bytes + input.size() - package::kTrailerSize + sizeof package::kTrailerMagic;
    if (trailer->format != Le32(at) || trailer->version[0] != Le32(at + 4) || trailer->version[3] != Le32(at + 16) ||
        std::memcmp(trailer->keyId.data(), at + 20, trailer->keyId.size()) != 0 ||
        std::memcmp(trailer->signature.data(), at + 28, trailer->signature.size()) != 0) {
      Fail("the trailer's fields are not the file's last bytes");
    }
  }

  static const package::PublicKey key = fuzzkey::PublicKey();
  static const package::KeyId keyId = package::KeyIdOf(key);
  package::Trailer untouched{};
  untouched.format = 0xA5A5A5A5;
  package::Trailer out = untouched;
  const package::VerifyResult result = package::VerifyFile(path, key, &out);
  package::VerifyResult expected = package::VerifyResult::NoTrailer;
  if (trailer) {
    if (trailer->format != package::kTrailerFormat) {
      expected = package::VerifyResult::Malformed;
    } else if (trailer->keyId != keyId) {
      expected = package::VerifyResult::WrongKey;
    } else {
      expected = package::VerifyResult::BadSignature;
    }
  }
  if (result == package::VerifyResult::Valid) {
    Fail("a file nobody could sign verified as signed");
  }
  if (result != expected) {
    std::fprintf(stderr, "package_reader: verification said \"%s\", the trailer says \"%s\"\n",
                 package::VerifyResultText(result), package::VerifyResultText(expected));
    std::abort();
  }
  if (out.format != untouched.format) {
    Fail("a refused verification handed out its trailer");
  }
}

// The first id the reader does not hold.
std::uint16_t MissingId(const std::vector<std::uint16_t>& ids) {
  const std::set<std::uint16_t> held(ids.begin(), ids.end());
  std::uint16_t id = 0;
  while (held.count(id) != 0) {
    ++id;
  }
  return id;
}

void CheckPayload(const std::filesystem::path& path, std::string_view input, bool signedTrailer,
                  const MemoryFile& copy) {
  const std::optional<package::PayloadReader> reader = package::PayloadReader::Open(path);
  if (!reader) {
    return;
  }
  // Everything handed out lies in the payload, before its footer and the trailer.
  const std::size_t tail = package::kPayloadFooterSize + (signedTrailer ? package::kTrailerSize : 0);
  if (input.size() < tail + package::kPayloadHeaderSize) {
    Fail("a file too short for a payload was accepted");
  }
  const std::string_view payload = input.substr(0, input.size() - tail);

  const std::vector<std::uint16_t> fileIds = reader->FileIds();
  const std::vector<std::uint16_t> stringIds = reader->StringIds();
  if (fileIds.size() > package::kPayloadMaxEntries || stringIds.size() > package::kPayloadMaxEntries) {
    Fail("more entries than a table may hold");
  }
  for (const std::uint16_t id : fileIds) {
    if (!reader->Has(id) || (reader->Mode(id) & ~07777U) != 0 || reader->Size(id) > payload.size()) {
      Fail("a listed file has no entry, a mode that is no permission mode, or a size past the payload");
    }
    copy.Reset();
    if (!reader->CopyTo(id, copy.Fd())) {
      Fail("a listed file cannot be copied out of an unchanged package");
    }
    const std::string bytes = copy.Contents();
    if (bytes.size() != reader->Size(id)) {
      Fail("the copy's size is not the file's");
    }
    if (!bytes.empty() && !Contains(payload, bytes)) {
      Fail("the copy holds bytes from outside the payload");
    }
  }
  std::uint64_t stringBytes = 0;
  for (const std::uint16_t id : stringIds) {
    const std::optional<std::string> text = reader->String(id);
    if (!text || text->size() > package::kPayloadMaxStringLength) {
      Fail("a listed string is missing or longer than a string may be");
    }
    stringBytes += text->size();
    if (!text->empty() && !Contains(payload, *text)) {
      Fail("a string holds bytes from outside the payload");
    }
  }
  if (stringBytes > package::kPayloadMaxStringBytes) {
    Fail("the strings hold more than the limit");
  }

  const std::uint16_t noFile = MissingId(fileIds);
  copy.Reset();
  if (reader->Has(noFile) || reader->Size(noFile) != 0 || reader->Mode(noFile) != 0 ||
      reader->CopyTo(noFile, copy.Fd()) || !copy.Contents().empty()) {
    Fail("an id the payload does not hold answers as a file");
  }
  if (reader->String(MissingId(stringIds))) {
    Fail("an id the payload does not hold answers as a string");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile package("fuzz-package");
  static const MemoryFile copy("fuzz-package-copy");
  package.Fill(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckTrailerAndVerification(package.Path(), input);
  const bool signedTrailer = package::ReadTrailer(package.Path()).has_value();
  CheckPayload(package.Path(), input, signedTrailer, copy);
  return 0;
}
