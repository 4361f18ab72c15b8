/*
 * Signs a file by appending a trailer to it, and verifies such a file. The signature is made with
 * libsodium's multi-part Ed25519 functions over everything in front of it: the file's own bytes,
 * then the trailer's leading fields. AppendSignature and VerifyOpen must feed the same bytes in
 * the same order, or no signature verifies. Both use ReadTrailerOf, which reports a missing
 * trailer and a failed read alike as nullopt and tells them apart by errno.
 */
#include "package/PackageSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "FileBytes.h"
#include "Sodium.h"

namespace package {

namespace {

// The trailer without the signature at its end, which cannot cover itself.
constexpr std::size_t kSignedTrailerPart = kTrailerSize - crypto_sign_BYTES;
constexpr std::size_t kBlockSize = 64 * 1024;
// libsodium takes bare pointers without sizes, so an array of another size would be overrun; here
// it stops the build instead.
static_assert(crypto_sign_BYTES == sizeof(Signature));
static_assert(crypto_sign_PUBLICKEYBYTES == sizeof(PublicKey));
static_assert(crypto_sign_SECRETKEYBYTES == sizeof(KeyPair::secretKey));

// Trailer fields before the signature, in file order.
std::array<unsigned char, kSignedTrailerPart> EncodeSignedPart(std::uint32_t format, const PackageVersion& version,
                                                               const KeyId& keyId) {
  std::array<unsigned char, kSignedTrailerPart> bytes{};
  unsigned char* at = bytes.data();
  std::memcpy(at, kTrailerMagic, sizeof kTrailerMagic);
  at += sizeof kTrailerMagic;
  PutLe32(at, format);
  at += 4;
  for (const std::uint32_t part : version) {
    PutLe32(at, part);
    at += 4;
  }
  std::copy(keyId.begin(), keyId.end(), at);
  return bytes;
}

// The trailer in the last kTrailerSize bytes of file; nullopt when there is none (errno 0) or
// it cannot be read (errno set).
std::optional<Trailer> ReadTrailerOf(int fd, std::uint64_t size) {
  // A value left by an earlier call would make a missing trailer look like a read error.
  errno = 0;
  if (size < kTrailerSize) {
    return std::nullopt;
  }
  std::array<unsigned char, kTrailerSize> bytes{};
  if (!runtime::ReadFullyAt(fd, size - kTrailerSize, bytes.data(), bytes.size())) {
    // A failed read that set no errno would otherwise pass for a missing trailer.
    if (errno == 0) {
      errno = EIO;
    }
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), kTrailerMagic, sizeof kTrailerMagic) != 0) {
    return std::nullopt;
  }
  // The fields are taken in the order in which EncodeSignedPart writes them, so the two must
  // change together.
  const unsigned char* at = bytes.data() + sizeof kTrailerMagic;
  Trailer trailer{};
  trailer.format = GetLe32(at);
  at += 4;
  for (std::uint32_t& part : trailer.version) {
    part = GetLe32(at);
    at += 4;
  }
  std::copy_n(at, trailer.keyId.size(), trailer.keyId.begin());
  at += trailer.keyId.size();
  std::copy_n(at, trailer.signature.size(), trailer.signature.begin());
  return trailer;
}

// Feeds the first length bytes of fd into state, block by block.
bool HashPrefix(crypto_sign_state& state, int fd, std::uint64_t length) {
  std::vector<unsigned char> block(kBlockSize);
  std::uint64_t offset = 0;
  while (offset < length) {
    // The last block may be shorter: 150000 bytes go in as 65536, 65536 and 18928. The block size
    // has no influence on the signature.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - offset));
    if (!runtime::ReadFullyAt(fd, offset, block.data(), count)) {
      return false;
    }
    crypto_sign_update(&state, block.data(), count);
    offset += count;
  }
  return true;
}

}  // namespace

// Returns the fields as stored, judging neither the format number nor the signature; VerifyFile
// does that.
std::optional<Trailer> ReadTrailer(const std::filesystem::path& file) {
  const std::optional<OpenFile> opened = OpenRegularFile(file, O_RDONLY);
  if (!opened) {
    return std::nullopt;
  }
  return ReadTrailerOf(opened->fd.Get(), opened->size);
}

bool AppendSignature(const std::filesystem::path& file, const PackageVersion& version, const KeyPair& keyPair) {
  if (!SodiumReady()) {
    return false;
  }
  // A secret key contains its public half. With a pair mixed from two keys, the trailer would name
  // one key and be signed by the other, and verification would fail much later.
  PublicKey halfOfSecret{};
  if (crypto_sign_ed25519_sk_to_pk(halfOfSecret.data(), keyPair.secretKey.data()) != 0 ||
      halfOfSecret != keyPair.publicKey) {
    errno = EINVAL;
    return false;
  }
  const std::optional<OpenFile> opened = OpenRegularFile(file, O_RDWR);
  if (!opened) {
    return false;
  }
  // Readers look only at the last kTrailerSize bytes, so a second trailer would hide the first.
  if (ReadTrailerOf(opened->fd.Get(), opened->size)) {
    errno = EEXIST;
    return false;
  }
  // Zero means there is no trailer, the one case in which signing goes on. The test relies on no
  // other call changing errno since ReadTrailerOf.
  if (errno != 0) {
    return false;
  }
  const auto signedPart = EncodeSignedPart(kTrailerFormat, version, KeyIdOf(keyPair.publicKey));
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!HashPrefix(state, opened->fd.Get(), opened->size)) {
    return false;
  }
  // The version and key id are signed along with the file, so changing them afterwards breaks the
  // signature too.
  crypto_sign_update(&state, signedPart.data(), signedPart.size());
  Signature signature{};
  if (crypto_sign_final_create(&state, signature.data(), nullptr, keyPair.secretKey.data()) != 0) {
    errno = EINVAL;
    return false;
  }
  std::array<unsigned char, kTrailerSize> trailer{};
  std::copy(signedPart.begin(), signedPart.end(), trailer.begin());
  std::copy(signature.begin(), signature.end(), trailer.begin() + kSignedTrailerPart);
  // Writing at the size found on opening puts the trailer right behind the hashed bytes. With
  // fsync, a late storage error still shows up while the trailer can be cut off.
  if (!runtime::WriteFullyAt(opened->fd.Get(), opened->size, trailer.data(), trailer.size()) ||
      ::fsync(opened->fd.Get()) != 0) {
    const int error = errno;
    // A torn trailer would read as a damaged package; take it away again.
    if (::ftruncate(opened->fd.Get(), static_cast<off_t>(opened->size)) != 0) {
      // Nothing more can be done; the caller sees the first error.
    }
    errno = error;
    return false;
  }
  return true;
}

namespace {

// The size bytes of the file open as fd against publicKey.
VerifyResult VerifyOpen(int fd, std::uint64_t size, const PublicKey& publicKey, Trailer* trailerOut) {
  const std::optional<Trailer> trailer = ReadTrailerOf(fd, size);
  if (!trailer) {
    return errno == 0 ? VerifyResult::NoTrailer : VerifyResult::IoError;
  }
  // Checked before the other fields, since in another format the key id and signature need not lie
  // where they were read.
  if (trailer->format != kTrailerFormat) {
    return VerifyResult::Malformed;
  }
  // This only gives a clearer answer than BadSignature for another key; the signature check below
  // is what decides.
  if (trailer->keyId != KeyIdOf(publicKey)) {
    return VerifyResult::WrongKey;
  }
  crypto_sign_state state;
  crypto_sign_init(&state);
  // One pass covers the file bytes and the trailer fields, which AppendSignature fed in two steps.
  // The subtraction cannot wrap, because a trailer was found and the file is therefore at least
  // kTrailerSize long.
  if (!HashPrefix(state, fd, size - crypto_sign_BYTES)) {
    return VerifyResult::IoError;
  }
  Signature signature = trailer->signature;
  if (crypto_sign_final_verify(&state, signature.data(), publicKey.data()) != 0) {
    return VerifyResult::BadSignature;
  }
  // Filled only for Valid, so the caller's trailer stays untouched after any other result; null
  // means it is not wanted.
  if (trailerOut != nullptr) {
    *trailerOut = *trailer;
  }
  return VerifyResult::Valid;
}

}  // namespace

VerifyResult VerifyFile(const std::filesystem::path& file, const PublicKey& publicKey, Trailer* trailerOut) {
  if (!SodiumReady()) {
    return VerifyResult::IoError;
  }
  const std::optional<OpenFile> opened = OpenRegularFile(file, O_RDONLY);
  if (!opened) {
    return VerifyResult::IoError;
  }
  return VerifyOpen(opened->fd.Get(), opened->size, publicKey, trailerOut);
}

// The descriptor stays the caller's and is not closed here, so the caller can go on to read the
// file it has just verified.
VerifyResult VerifyDescriptor(int fd, const PublicKey& publicKey, Trailer* trailerOut) {
  struct stat status {};
  if (!SodiumReady() || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return VerifyResult::IoError;
  }
  return VerifyOpen(fd, static_cast<std::uint64_t>(status.st_size), publicKey, trailerOut);
}

const char* VerifyResultText(VerifyResult result) noexcept {
  switch (result) {
    case VerifyResult::Valid:
      return "valid signature";
    case VerifyResult::NoTrailer:
      return "not signed (no signature trailer at the end; the file may be cut short)";
    case VerifyResult::Malformed:
      return "signature trailer of an unknown format";
    case VerifyResult::WrongKey:
      return "signed with another key";
    case VerifyResult::BadSignature:
      return "bad signature (the file was changed after signing)";
    case VerifyResult::IoError:
      return "cannot read the file";
  }
  return "unknown result";
}

}  // namespace package
