#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Ed25519ph signatures over whole package files. The signature sits in a trailer of fixed size at
// the very end of the file:
//
//   "ZKPKGSIG" | format (u32) | version: major, minor, build, patch (4 x u32) | key id (8 bytes) |
//   signature (64 bytes)
//
// all numbers little-endian. The signature covers every byte before it, so the version and the
// key id are signed too. The file is read in blocks, never wholly in memory.
namespace package {

using PublicKey = std::array<unsigned char, 32>;
using KeyId = std::array<unsigned char, 8>;
using Signature = std::array<unsigned char, 64>;
using PackageVersion = std::array<std::uint32_t, 4>;

struct KeyPair {
  PublicKey publicKey;
  // libsodium's form: the 32-byte seed followed by the public key.
  std::array<unsigned char, 64> secretKey;
};

inline constexpr char kTrailerMagic[8] = {'Z', 'K', 'P', 'K', 'G', 'S', 'I', 'G'};
inline constexpr std::uint32_t kTrailerFormat = 1;
inline constexpr std::size_t kTrailerSize = 8 + 4 + 16 + 8 + 64;

struct Trailer {
  std::uint32_t format;
  PackageVersion version;
  KeyId keyId;
  Signature signature;
};

// A fresh key pair from the system's random source; nullopt when libsodium cannot start.
std::optional<KeyPair> GenerateKeyPair();

// The first 8 bytes of the BLAKE2b hash of the public key: names the key a package was signed
// with, so that a package of another key is told apart from a damaged one.
KeyId KeyIdOf(const PublicKey& publicKey);

// The public key as 64 lower-case hex digits, and back (upper case accepted, nothing else).
std::string PublicKeyHex(const PublicKey& publicKey);
std::optional<PublicKey> ParsePublicKey(std::string_view hex);

// Key files. The public key file holds the 64 hex digits and a line end. The secret key file holds
// the secret key as 128 hex digits and a line end, is created with mode 0600, and is read only
// when it is a regular file that neither group nor others may access and its two halves belong
// together. Neither write replaces an existing file (errno EEXIST).
bool WritePublicKeyFile(const std::filesystem::path& file, const PublicKey& publicKey);
bool WriteSecretKeyFile(const std::filesystem::path& file, const KeyPair& keyPair);
std::optional<PublicKey> ReadPublicKeyFile(const std::filesystem::path& file);
std::optional<KeyPair> ReadSecretKeyFile(const std::filesystem::path& file);

// The trailer at the end of file, whatever its format; nullopt when the file is too short or
// does not end in one. Nothing in it is trustworthy before VerifyFile said Valid.
std::optional<Trailer> ReadTrailer(const std::filesystem::path& file);

// Signs file as it is and appends the trailer with version and the key's id. Refuses a file that
// already ends in a trailer and a key pair whose halves do not belong together. On failure the
// file is left as it was.
bool AppendSignature(const std::filesystem::path& file, const PackageVersion& version, const KeyPair& keyPair);

enum class VerifyResult {
  Valid,
  NoTrailer,     // too short, or no trailer at the end: unsigned or cut short
  Malformed,     // a trailer of another format
  WrongKey,      // signed with a key other than publicKey
  BadSignature,  // the bytes are not what was signed
  IoError,       // the file cannot be opened or read to its end
};

// Verifies the whole file against publicKey. On Valid, *trailerOut (when given) receives the
// trailer, whose version is then the signed one; otherwise it is left alone.
VerifyResult VerifyFile(const std::filesystem::path& file, const PublicKey& publicKey, Trailer* trailerOut = nullptr);
// The same for the regular file open as fd (read with positioned reads; its offset stays), so
// that what is verified is the file that is used afterwards through the same descriptor.
VerifyResult VerifyDescriptor(int fd, const PublicKey& publicKey, Trailer* trailerOut = nullptr);

// A short English text for a result, for tools and logs.
const char* VerifyResultText(VerifyResult result) noexcept;

}  // namespace package
