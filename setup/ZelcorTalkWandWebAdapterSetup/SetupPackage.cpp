#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "package/OwnedFd.h"
#include "runtime/SystemError.h"

namespace setup {

namespace {

// The version folder is named from 16-bit words, as the version record holds them.
constexpr std::uint32_t kMaxVersionPart = 0xFFFF;

}  // namespace

SetupPackage SetupPackage::Open(const std::filesystem::path& file, const package::PublicKey& trustedKey) {
  SetupPackage opened;
  package::OwnedFd image(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!image.Valid()) {
    opened.problem_ = "cannot open the setup file " + file.string() + ": " + runtime::SystemErrorText(errno);
    return opened;
  }
  package::Trailer trailer{};
  const package::VerifyResult verified = package::VerifyDescriptor(image.Get(), trustedKey, &trailer);
  if (verified != package::VerifyResult::Valid) {
    opened.state_ = State::Damaged;
    opened.problem_ = std::string("the setup file failed its signature check: ") + package::VerifyResultText(verified);
    return opened;
  }
  opened.state_ = State::Verified;
  std::array<int, 4> version{};
  bool fits = true;
  for (std::size_t part = 0; part < version.size(); ++part) {
    fits = fits && trailer.version[part] <= kMaxVersionPart;
    version[part] = static_cast<int>(trailer.version[part] & kMaxVersionPart);
  }
  if (fits) opened.version_ = version;
  opened.payload_ = package::PayloadReader::Open(std::move(image));
  opened.problem_.clear();
  return opened;
}

}  // namespace setup
