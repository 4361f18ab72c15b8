/*
 * Creates Ed25519 key pairs with libsodium and moves keys to and from text files of hex digits.
 * Writing goes through ToHex and WriteNewFile; reading goes through ReadKeyText, which checks
 * permissions and length, and then FromHex, which checks the digits. A secret key file also
 * contains the public key, so that one file restores the whole pair. Most failures are explained
 * to the caller through errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>

#include "FileBytes.h"
#include "Sodium.h"
#include "package/PackageSignature.h"

namespace package {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Accepts both cases, although ToHex writes lowercase; -1 marks a character that is no hex digit.
int HexValue(char digit) noexcept {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return -1;
}

template <std::size_t N>
std::string ToHex(const std::array<unsigned char, N>& bytes) {
  std::string text;
  text.reserve(2 * N);
  for (const unsigned char byte : bytes) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0F]);
  }
  return text;
}

// On false, bytes may already hold the values before the bad digit, so the caller must drop or
// wipe them.
template <std::size_t N>
bool FromHex(std::string_view hex, std::array<unsigned char, N>& bytes) noexcept {
  if (hex.size() != 2 * N) {
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    // The digits a5 give 10 << 4 | 5, which is 165.
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// Writes text into a new file of the given mode; never replaces a file or follows a link.
bool WriteNewFile(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  OwnedFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (!fd.Valid()) {
    return false;
  }
  // The umask may only take bits away; set the mode exactly.
  if (::fchmod(fd.Get(), mode) != 0 || !runtime::WriteFullyAt(fd.Get(), 0, text.data(), text.size()) ||
      ::fsync(fd.Get()) != 0) {
    // unlink may change errno, and the caller needs the reason why the write failed.
    const int error = errno;
    ::unlink(file.c_str());
    errno = error;
    return false;
  }
  return true;
}

// The hex digits of a key file: exactly digitCount of them, then an optional line end.
std::optional<std::string> ReadKeyText(const std::filesystem::path& file, std::size_t digitCount, bool secret) {
  std::optional<OpenFile> opened = OpenRegularFile(file, O_RDONLY);
  if (!opened) {
    return std::nullopt;
  }
  if (secret) {
    struct stat status {};
    if (::fstat(opened->fd.Get(), &status) != 0) {
      return std::nullopt;
    }
    // Group or other access of any kind refuses a secret key: 0640 leaves 040 and fails, while
    // 0600 and 0400 pass.
    if ((status.st_mode & 077) != 0) {
      errno = EPERM;
      return std::nullopt;
    }
  }
  // For 64 digits only 64 or 65 bytes pass, which also keeps a large file from being loaded.
  if (opened->size < digitCount || opened->size > digitCount + 1) {
    errno = EINVAL;
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(opened->size), '\0');
  if (!runtime::ReadFullyAt(opened->fd.Get(), 0, text.data(), text.size())) {
    // The buffer may hold part of a secret key, so it is wiped before its memory is released.
    sodium_memzero(text.data(), text.size());
    return std::nullopt;
  }
  if (text.size() == digitCount + 1) {
    if (text.back() != '\n') {
      sodium_memzero(text.data(), text.size());
      errno = EINVAL;
      return std::nullopt;
    }
    text.pop_back();
  }
  return text;
}

}  // namespace

std::optional<KeyPair> GenerateKeyPair() {
  if (!SodiumReady()) {
    return std::nullopt;
  }
  KeyPair keyPair{};
  if (crypto_sign_keypair(keyPair.publicKey.data(), keyPair.secretKey.data()) != 0) {
    return std::nullopt;
  }
  return keyPair;
}

KeyId KeyIdOf(const PublicKey& publicKey) {
  // The id is the beginning of the unkeyed BLAKE2b hash of the public key. AppendSignature stores
  // it and VerifyOpen derives it again, so another derivation would make packages already signed
  // report WrongKey.
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash(hash.data(), hash.size(), publicKey.data(), publicKey.size(), nullptr, 0);
  KeyId id{};
  std::copy_n(hash.begin(), id.size(), id.begin());
  return id;
}

std::string PublicKeyHex(const PublicKey& publicKey) {
  return ToHex(publicKey);
}

// Checks the length and the digits only. It leaves errno alone, which is why ReadPublicKeyFile
// sets it after a failure.
std::optional<PublicKey> ParsePublicKey(std::string_view hex) {
  PublicKey key{};
  if (!FromHex(hex, key)) {
    return std::nullopt;
  }
  return key;
}

bool WritePublicKeyFile(const std::filesystem::path& file, const PublicKey& publicKey) {
  return WriteNewFile(file, ToHex(publicKey) + "\n", 0644);
}

bool WriteSecretKeyFile(const std::filesystem::path& file, const KeyPair& keyPair) {
  std::string text = ToHex(keyPair.secretKey) + "\n";
  const bool written = WriteNewFile(file, text, 0600);
  // Wiped whether or not the file was written; a plain memset on a string about to be destroyed
  // could be optimised away.
  sodium_memzero(text.data(), text.size());
  return written;
}

std::optional<PublicKey> ReadPublicKeyFile(const std::filesystem::path& file) {
  const std::optional<std::string> text = ReadKeyText(file, 64, false);
  if (!text) {
    return std::nullopt;
  }
  std::optional<PublicKey> key = ParsePublicKey(*text);
  if (!key) {
    errno = EINVAL;
  }
  return key;
}

std::optional<KeyPair> ReadSecretKeyFile(const std::filesystem::path& file) {
  if (!SodiumReady()) {
    return std::nullopt;
  }
  // 128 digits are 64 bytes: the 32-byte seed followed by the 32-byte public key, as libsodium
  // lays out a secret key.
  std::optional<std::string> text = ReadKeyText(file, 128, true);
  if (!text) {
    return std::nullopt;
  }
  std::string& digits = *text;
  KeyPair keyPair{};
  const bool parsed = FromHex(digits, keyPair.secretKey);
  // Wiped before the result is looked at, so that good and bad digits are treated alike.
  sodium_memzero(digits.data(), digits.size());
  // The stored public half must be the one the seed gives, or signatures would not verify.
  KeyPair derived{};
  // The seed is read from the first 32 bytes of secretKey, and the rebuilt key is compared over
  // all 64 bytes in constant time. parsed comes first so that nothing is derived from half-filled
  // bytes.
  const bool valid =
      parsed &&
      crypto_sign_seed_keypair(derived.publicKey.data(), derived.secretKey.data(), keyPair.secretKey.data()) == 0 &&
      sodium_memcmp(derived.secretKey.data(), keyPair.secretKey.data(), derived.secretKey.size()) == 0;
  sodium_memzero(derived.secretKey.data(), derived.secretKey.size());
  if (!valid) {
    sodium_memzero(keyPair.secretKey.data(), keyPair.secretKey.size());
    errno = EINVAL;
    return std::nullopt;
  }
  keyPair.publicKey = derived.publicKey;
  return keyPair;
}

}  // namespace package
