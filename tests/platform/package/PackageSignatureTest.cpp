/*
 * Checks signing and verifying of package files, and the files that hold the keys. The first
 * fixture builds a small package, keeps its bytes from before and after signing, and offers a
 * helper that writes altered bytes to a probe file and verifies it. Most tests change one thing in
 * the signed bytes and expect a particular refusal. Others verify through an open descriptor,
 * where the file's name and position must not matter. The second fixture writes key files and
 * reads them back, including damaged ones and ones with too wide a mode.
 */
#include "package/PackageSignature.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PackageFiles.h"
#include "TempFolder.h"
#include "package/OwnedFd.h"
#include "package/Payload.h"

namespace {

namespace fs = std::filesystem;
using package::KeyPair;
using package::kTrailerSize;
using package::VerifyResult;
using packagetest::Bytes;
using packagetest::Pattern;
using packagetest::ReadAll;
using packagetest::WriteAll;

// Trailer field positions from the end of the file, as the format lays them out.
constexpr std::size_t kFormatFromEnd = kTrailerSize - 8;
// The trailer starts with 8 bytes of magic and 4 of format, so the version begins 12 bytes into
// it.
constexpr std::size_t kVersionFromEnd = kTrailerSize - 12;
// The four version numbers take 16 bytes after offset 12, which puts the key id at 28.
constexpr std::size_t kKeyIdFromEnd = kTrailerSize - 28;
constexpr std::size_t kSignatureFromEnd = 64;

// Writes the lowest byte first whatever the machine's own order: 9 becomes 09 00 00 00. The caller
// must have four bytes available at the given place.
void PutLe32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// A trailer made here from the layout alone, with libsodium's one-shot Ed25519ph, so that the
// library's own encoder is not what checks it.
Bytes SignedByHand(const Bytes& content, std::uint32_t format, std::array<std::uint32_t, 4> version,
                   const KeyPair& signer, const package::KeyId& claimedKey) {
  Bytes file = content;
  const unsigned char magic[] = {'Z', 'K', 'P', 'K', 'G', 'S', 'I', 'G'};
  file.insert(file.end(), std::begin(magic), std::end(magic));
  // 20 bytes are the format and four version numbers of 4 bytes each; number i goes to 4 + 4 * i,
  // so the last one fills bytes 16 to 19.
  std::array<unsigned char, 20> numbers{};
  PutLe32(numbers.data(), format);
  for (std::size_t i = 0; i < 4; ++i) {
    PutLe32(numbers.data() + 4 + 4 * i, version[i]);
  }
  file.insert(file.end(), numbers.begin(), numbers.end());
  // The claimed id is a separate argument from the signing key, so a test can make a trailer that
  // names one key and is signed by another.
  file.insert(file.end(), claimedKey.begin(), claimedKey.end());
  crypto_sign_state state;
  crypto_sign_init(&state);
  // At this point the buffer holds the content, magic, numbers and key id, so the signature covers
  // all of the trailer in front of itself.
  crypto_sign_update(&state, file.data(), file.size());
  std::array<unsigned char, 64> signature{};
  crypto_sign_final_create(&state, signature.data(), nullptr, signer.secretKey.data());
  file.insert(file.end(), signature.begin(), signature.end());
  return file;
}

class PackageSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time and 1 when it has already run; only a negative result
    // is a failure.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(folder_.Valid());
    const std::optional<KeyPair> key = package::GenerateKeyPair();
    const std::optional<KeyPair> other = package::GenerateKeyPair();
    ASSERT_TRUE(key && other);
    key_ = *key;
    otherKey_ = *other;

    // A package of the real shape: program bytes, a payload with a file and a name, the trailer.
    setupSize_ = 1500;
    // The program and payload bytes use different seeds, so the two parts cannot be mistaken for
    // each other.
    WriteAll(folder_ / "payload.bin", Pattern(700, 2));
    WriteAll(package_, Pattern(setupSize_, 1));
    package::PayloadWriter writer;
    writer.AddFile(249, folder_ / "payload.bin", 0755);
    writer.AddString(749, "ZelcorTalkWandWebAdapter");
    ASSERT_TRUE(writer.AppendTo(package_)) << writer.Error();
    // Read after the payload is added and before signing; the difference from the later copy is
    // exactly what signing did.
    unsigned_ = ReadAll(package_);
    ASSERT_TRUE(package::AppendSignature(package_, kVersion, key_));
    signed_ = ReadAll(package_);
  }

  // Leaves the bytes in the probe file, and some tests read its trailer afterwards. The next call
  // overwrites it.
  VerifyResult Verify(const Bytes& bytes, const package::PublicKey& key) {
    WriteAll(probe_, bytes);
    return package::VerifyFile(probe_, key);
  }
  VerifyResult Verify(const Bytes& bytes) { return Verify(bytes, key_.publicKey); }

  // Four different numbers, so a version read or written in the wrong order does not compare
  // equal.
  static constexpr std::array<std::uint32_t, 4> kVersion{1, 2, 3, 4};
  testsupport::TempFolder folder_{"zk-package-test"};
  fs::path package_ = folder_ / "package.run";
  fs::path probe_ = folder_ / "probe.run";
  KeyPair key_{};
  KeyPair otherKey_{};
  std::size_t setupSize_ = 0;
  Bytes unsigned_;
  Bytes signed_;
};

TEST_F(PackageSignatureTest, SignedPackageVerifiesAndItsTrailerCarriesVersionAndKeyId) {
  package::Trailer trailer{};
  ASSERT_EQ(package::VerifyFile(package_, key_.publicKey, &trailer), VerifyResult::Valid);
  EXPECT_EQ(trailer.format, 1U);
  EXPECT_EQ(trailer.version, kVersion);
  EXPECT_EQ(trailer.keyId, package::KeyIdOf(key_.publicKey));

  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  // The key id has to be the leading bytes of the key's libsodium generic hash; the comparison
  // runs over the length of the id, not of the hash.
  crypto_generichash(hash.data(), hash.size(), key_.publicKey.data(), key_.publicKey.size(), nullptr, 0);
  EXPECT_TRUE(std::equal(trailer.keyId.begin(), trailer.keyId.end(), hash.begin()));

  const std::optional<package::Trailer> read = package::ReadTrailer(package_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, kVersion);
  EXPECT_EQ(read->signature, trailer.signature);
  // Signing only appended the trailer.
  ASSERT_EQ(signed_.size(), unsigned_.size() + kTrailerSize);
  EXPECT_TRUE(std::equal(unsigned_.begin(), unsigned_.end(), signed_.begin()));
}

TEST_F(PackageSignatureTest, TrailerLaidOutByHandVerifies) {
  // Ed25519 signatures are deterministic, so the same bytes come out.
  EXPECT_EQ(SignedByHand(unsigned_, 1, kVersion, key_, package::KeyIdOf(key_.publicKey)), signed_);
}

// Flips one bit in each byte in turn, so a byte that the check leaves out would be found. The
// reason for the refusal depends on the place, so only validity is asked here.
TEST_F(PackageSignatureTest, OneChangedByteAnywhereIsRefused) {
  for (std::size_t at = 0; at < signed_.size(); ++at) {
    Bytes changed = signed_;
    changed[at] ^= 0x01;
    EXPECT_NE(Verify(changed), VerifyResult::Valid) << "byte " << at << " of " << signed_.size();
  }
}

// Changes to the format and key id also spoil the signature, since it covers them, yet they must
// be reported as Malformed and WrongKey. The table therefore fixes that these fields are judged
// ahead of the signature.
TEST_F(PackageSignatureTest, EachPartChangedIsRefusedForItsReason) {
  struct Case {
    const char* part;
    std::size_t at;
    VerifyResult expected;
  };
  const std::size_t size = signed_.size();
  const Case cases[] = {
      {"setup program, first byte", 0, VerifyResult::BadSignature},
      {"setup program, ELF middle", setupSize_ / 2, VerifyResult::BadSignature},
      {"payload table", setupSize_ + 2, VerifyResult::BadSignature},
      {"payload file bytes", size - kTrailerSize - package::kPayloadFooterSize - 10, VerifyResult::BadSignature},
      {"payload footer", size - kTrailerSize - 5, VerifyResult::BadSignature},
      {"trailer magic", size - kTrailerSize, VerifyResult::NoTrailer},
      {"trailer format", size - kFormatFromEnd, VerifyResult::Malformed},
      {"trailer version", size - kVersionFromEnd + 4, VerifyResult::BadSignature},
      {"key id", size - kKeyIdFromEnd + 7, VerifyResult::WrongKey},
      {"signature, first byte", size - kSignatureFromEnd, VerifyResult::BadSignature},
      {"signature, last byte", size - 1, VerifyResult::BadSignature},
  };
  for (const Case& c : cases) {
    Bytes changed = signed_;
    // Adding 0x40 changes any byte value, also where it wraps round. The format's low byte goes
    // from 1 to 65, for instance.
    changed[c.at] = static_cast<unsigned char>(changed[c.at] + 0x40);
    EXPECT_EQ(Verify(changed), c.expected) << c.part;
  }
}

TEST_F(PackageSignatureTest, VersionRaisedAfterSigningIsRefused) {
  Bytes changed = signed_;
  PutLe32(changed.data() + changed.size() - kVersionFromEnd, 9);
  EXPECT_EQ(Verify(changed), VerifyResult::BadSignature);
  ASSERT_TRUE(package::ReadTrailer(probe_));
  // Reading the trailer parses the fields without judging the signature, so it shows the altered
  // 9. A version from it means nothing until the file is verified.
  EXPECT_EQ(package::ReadTrailer(probe_)->version[0], 9U);
}

TEST_F(PackageSignatureTest, FileCutShortIsRefused) {
  // With the last byte gone, the place where the magic is looked for moves by one, so no trailer
  // is found at all.
  EXPECT_EQ(Verify(Bytes(signed_.begin(), signed_.end() - 1)), VerifyResult::NoTrailer);
  EXPECT_EQ(Verify(Bytes(signed_.begin(), signed_.end() - kTrailerSize)), VerifyResult::NoTrailer);
  // The trailer alone is complete and well formed, but it was signed together with the content,
  // which is now empty.
  EXPECT_EQ(Verify(Bytes(signed_.end() - kTrailerSize, signed_.end())), VerifyResult::BadSignature);
  EXPECT_EQ(Verify(Bytes(signed_.end() - kTrailerSize + 1, signed_.end())), VerifyResult::NoTrailer);
  EXPECT_EQ(Verify(Bytes{}), VerifyResult::NoTrailer);
  // The probe file is still the empty one from the last call above.
  EXPECT_FALSE(package::ReadTrailer(probe_));
}

TEST_F(PackageSignatureTest, TrailerAppendedToAnotherFileIsRefused) {
  // The same length as the signed content and a different seed, so nothing but the bytes
  // themselves can give the exchange away.
  Bytes other = Pattern(signed_.size() - kTrailerSize, 7);
  other.insert(other.end(), signed_.end() - kTrailerSize, signed_.end());
  EXPECT_EQ(Verify(other), VerifyResult::BadSignature);
}

TEST_F(PackageSignatureTest, PackageOfAnotherKeyIsRefused) {
  const Bytes content(signed_.begin(), signed_.end() - kTrailerSize);
  // Signed with the other key and saying so.
  const Bytes honest = SignedByHand(content, 1, kVersion, otherKey_, package::KeyIdOf(otherKey_.publicKey));
  // The id in the trailer already differs from the expected key, which is a clearer answer than a
  // bad signature. The next line shows that the same bytes are good under their own key.
  EXPECT_EQ(Verify(honest), VerifyResult::WrongKey);
  EXPECT_EQ(Verify(honest, otherKey_.publicKey), VerifyResult::Valid);
  // Signed with the other key but claiming the trusted key's id.
  EXPECT_EQ(Verify(SignedByHand(content, 1, kVersion, otherKey_, package::KeyIdOf(key_.publicKey))),
            VerifyResult::BadSignature);
  // The trusted key's own package checked against the other key.
  EXPECT_EQ(Verify(signed_, otherKey_.publicKey), VerifyResult::WrongKey);
}

// These trailers carry a correct signature by the right key, so the refusal can come only from the
// format number; both neighbours of 1 are tried.
TEST_F(PackageSignatureTest, TrailerOfAnotherFormatIsRefusedEvenWhenWellSigned) {
  const Bytes content(signed_.begin(), signed_.end() - kTrailerSize);
  EXPECT_EQ(Verify(SignedByHand(content, 2, kVersion, key_, package::KeyIdOf(key_.publicKey))),
            VerifyResult::Malformed);
  EXPECT_EQ(Verify(SignedByHand(content, 0, kVersion, key_, package::KeyIdOf(key_.publicKey))),
            VerifyResult::Malformed);
}

// A file with no trailer and a file that cannot be read get different answers: the bare program
// and ten loose bytes give NoTrailer, a missing path and a folder give IoError.
TEST_F(PackageSignatureTest, UnsignedFilesAreRefused) {
  EXPECT_EQ(Verify(Bytes(signed_.begin(), signed_.begin() + static_cast<std::ptrdiff_t>(setupSize_))),
            VerifyResult::NoTrailer);
  EXPECT_EQ(Verify(Pattern(10, 3)), VerifyResult::NoTrailer);
  EXPECT_EQ(package::VerifyFile(folder_ / "missing.run", key_.publicKey), VerifyResult::IoError);
  EXPECT_EQ(package::VerifyFile(folder_.Path(), key_.publicKey), VerifyResult::IoError);
}

TEST_F(PackageSignatureTest, VerifyLeavesTheTrailerOutAloneUnlessValid) {
  Bytes changed = signed_;
  changed[0] ^= 0xFF;
  WriteAll(probe_, changed);
  package::Trailer trailer{};
  // A marker value that no trailer here carries; if it is still there afterwards, the refused
  // check wrote nothing to the caller's trailer.
  trailer.format = 77;
  EXPECT_EQ(package::VerifyFile(probe_, key_.publicKey, &trailer), VerifyResult::BadSignature);
  EXPECT_EQ(trailer.format, 77U);
}

// In the refused cases with an existing file, its bytes have to stay as they were, so a refusal
// must not leave half a trailer behind.
TEST_F(PackageSignatureTest, SigningRefusesASignedFileAndAMismatchedKeyPair) {
  EXPECT_FALSE(package::AppendSignature(package_, kVersion, key_));
  EXPECT_EQ(ReadAll(package_), signed_);

  WriteAll(probe_, Pattern(100, 4));
  KeyPair mixed = key_;
  // The secret key now belongs to a different public key. A package signed with this pair would
  // name a key that cannot verify it.
  mixed.publicKey = otherKey_.publicKey;
  EXPECT_FALSE(package::AppendSignature(probe_, kVersion, mixed));
  EXPECT_EQ(ReadAll(probe_), Pattern(100, 4));
  EXPECT_FALSE(package::AppendSignature(folder_ / "missing.run", kVersion, key_));
}

TEST_F(PackageSignatureTest, LargeFileIsSignedAndVerifiedInBlocks) {
  // Several read blocks and a last partial one.
  WriteAll(probe_, Pattern(3 * 64 * 1024 + 17, 5));
  ASSERT_TRUE(package::AppendSignature(probe_, {0, 0, 0, 1}, key_));
  EXPECT_EQ(package::VerifyFile(probe_, key_.publicKey), VerifyResult::Valid);
  Bytes changed = ReadAll(probe_);
  // Offset 131075 lies past the first 128 KiB, so the change is noticed only if the later part of
  // the file is read as well.
  changed[2 * 64 * 1024 + 3] ^= 0x80;
  EXPECT_EQ(Verify(changed), VerifyResult::BadSignature);
}

// The descriptor's own file position is left as it was and has no say in what is read.
TEST_F(PackageSignatureTest, APackageOpenAsADescriptorVerifiesWhereverItsPositionIs) {
  struct Case {
    const char* name;
    off_t position;
  };
  const auto size = static_cast<off_t>(signed_.size());
  const Case cases[] = {
      {"start", 0},  {"middle", size / 2},          {"inside the trailer", size - static_cast<off_t>(kTrailerSize) / 2},
      {"end", size}, {"past the end", size + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const package::OwnedFd fd(::open(package_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    // Seeking past the end is allowed for a regular file, so the last case also starts from a
    // position where a plain read would return nothing.
    ASSERT_EQ(::lseek(fd.Get(), c.position, SEEK_SET), c.position);
    package::Trailer trailer{};
    EXPECT_EQ(package::VerifyDescriptor(fd.Get(), key_.publicKey, &trailer), VerifyResult::Valid);
    EXPECT_EQ(trailer.format, 1U);
    EXPECT_EQ(trailer.version, kVersion);
    EXPECT_EQ(trailer.keyId, package::KeyIdOf(key_.publicKey));
    // Asks for the current position without moving it, and it must be where the test put it.
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), c.position);
  }
}

// Repeats the main refusals through a descriptor, so both ways of verifying have to agree on the
// reason, and a refused package must not hand out its trailer.
TEST_F(PackageSignatureTest, ADescriptorOfADamagedOrForeignPackageIsRefused) {
  const Bytes content(signed_.begin(), signed_.end() - kTrailerSize);
  Bytes changedByte = signed_;
  changedByte[setupSize_ + 2] ^= 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
    VerifyResult expected;
  };
  const std::vector<Case> cases = {
      {"one changed byte", changedByte, VerifyResult::BadSignature},
      {"cut short by a byte", Bytes(signed_.begin(), signed_.end() - 1), VerifyResult::NoTrailer},
      {"cut short before its trailer", content, VerifyResult::NoTrailer},
      {"empty", Bytes{}, VerifyResult::NoTrailer},
      {"signed by another key", SignedByHand(content, 1, kVersion, otherKey_, package::KeyIdOf(otherKey_.publicKey)),
       VerifyResult::WrongKey},
      {"signed by another key under the trusted key's id",
       SignedByHand(content, 1, kVersion, otherKey_, package::KeyIdOf(key_.publicKey)), VerifyResult::BadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(probe_, c.bytes);
    const package::OwnedFd fd(::open(probe_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    package::Trailer trailer{};
    trailer.format = 77;
    EXPECT_EQ(package::VerifyDescriptor(fd.Get(), key_.publicKey, &trailer), c.expected);
    EXPECT_EQ(trailer.format, 77U) << "the trailer was handed out";
  }
}

// What is verified is the file that was opened, not what its name leads to by the time of the check:
// a genuine package opened and then replaced by name stays genuine, and a damaged one opened and
// then replaced by the genuine package stays damaged.
TEST_F(PackageSignatureTest, ADescriptorVerifiesTheFileItOpenedWhateverItsNameLeadsToNow) {
  Bytes damaged = signed_;
  damaged[setupSize_ / 2] ^= 0x20;
  const fs::path staging = folder_ / "staging.run";

  WriteAll(probe_, signed_);
  const package::OwnedFd genuine(::open(probe_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(genuine.Valid());
  WriteAll(staging, damaged);
  // rename gives the name to another file, while the descriptor opened before keeps the first one
  // alive. Overwriting the probe in place could have changed the very file under test.
  ASSERT_EQ(::rename(staging.c_str(), probe_.c_str()), 0);
  EXPECT_EQ(package::VerifyFile(probe_, key_.publicKey), VerifyResult::BadSignature) << "the name was not replaced";
  EXPECT_EQ(package::VerifyDescriptor(genuine.Get(), key_.publicKey), VerifyResult::Valid);

  // The opposite direction: the damaged file is opened, then the genuine one takes over its name.
  const package::OwnedFd changed(::open(probe_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(changed.Valid());
  WriteAll(staging, signed_);
  ASSERT_EQ(::rename(staging.c_str(), probe_.c_str()), 0);
  EXPECT_EQ(package::VerifyFile(probe_, key_.publicKey), VerifyResult::Valid);
  EXPECT_EQ(package::VerifyDescriptor(changed.Get(), key_.publicKey), VerifyResult::BadSignature);

  // Gone by name altogether: still the file that was opened.
  ASSERT_EQ(::unlink(probe_.c_str()), 0);
  // This file lost its name at the first rename already; the open descriptor is all that keeps its
  // content readable.
  EXPECT_EQ(package::VerifyDescriptor(genuine.Get(), key_.publicKey), VerifyResult::Valid);
}

// A descriptor that cannot be read as a whole regular file is refused at once, never waited on.
TEST_F(PackageSignatureTest, ADescriptorThatIsNoReadableRegularFileIsRefused) {
  // Opened without O_TRUNC, so the package stays intact, which the last check of this test
  // confirms.
  const package::OwnedFd writeOnly(::open(package_.c_str(), O_WRONLY | O_CLOEXEC));
  const package::OwnedFd pathOnly(::open(package_.c_str(), O_PATH | O_CLOEXEC));
  const package::OwnedFd folder(::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const package::OwnedFd pipeRead(pipeEnds[0]);
  // The writing end is kept open on purpose: a read from the empty pipe would then block instead
  // of reporting the end, so a check that tried to read it would hang here.
  const package::OwnedFd pipeWrite(pipeEnds[1]);
  ASSERT_TRUE(writeOnly.Valid() && pathOnly.Valid() && folder.Valid());
  const std::pair<const char*, int> cases[] = {
      {"write-only", writeOnly.Get()},
      {"path only", pathOnly.Get()},
      {"a folder", folder.Get()},
      {"a pipe", pipeRead.Get()},
      {"closed", -1},
  };
  for (const auto& [name, fd] : cases) {
    EXPECT_EQ(package::VerifyDescriptor(fd, key_.publicKey), VerifyResult::IoError) << name;
  }
  EXPECT_EQ(ReadAll(package_), signed_);
}

// Gives each test a new key pair and two paths in an empty folder; the files themselves are made
// by the tests.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    const std::optional<KeyPair> key = package::GenerateKeyPair();
    ASSERT_TRUE(key);
    key_ = *key;
  }

  testsupport::TempFolder folder_{"zk-package-test"};
  fs::path public_ = folder_ / "package.pub";
  fs::path secret_ = folder_ / "package.key";
  KeyPair key_{};
};

TEST_F(KeyFileTest, KeysRoundTripAndTheSecretFileIsPrivate) {
  ASSERT_TRUE(package::WritePublicKeyFile(public_, key_.publicKey));
  ASSERT_TRUE(package::WriteSecretKeyFile(secret_, key_));
  struct stat status {};
  ASSERT_EQ(::stat(secret_.c_str(), &status), 0);
  // The mask takes in the special bits too, so the mode must be exactly read and write for the
  // owner.
  EXPECT_EQ(status.st_mode & 07777, 0600U);

  const Bytes publicText = ReadAll(public_);
  // 32 key bytes make 64 hex digits, and the newline makes 65. The secret key has 64 bytes, hence
  // 129 below.
  ASSERT_EQ(publicText.size(), 65U);
  EXPECT_EQ(std::string(publicText.begin(), publicText.end() - 1), package::PublicKeyHex(key_.publicKey));
  EXPECT_EQ(ReadAll(secret_).size(), 129U);

  EXPECT_EQ(package::ReadPublicKeyFile(public_), key_.publicKey);
  const std::optional<KeyPair> read = package::ReadSecretKeyFile(secret_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->publicKey, key_.publicKey);
  EXPECT_EQ(read->secretKey, key_.secretKey);
}

// Losing a secret key cannot be undone, so writing must fail when the path is taken and leave the
// present content alone.
TEST_F(KeyFileTest, ExistingKeyFilesAreNeverReplaced) {
  WriteAll(public_, {'x'});
  WriteAll(secret_, {'y'});
  EXPECT_FALSE(package::WritePublicKeyFile(public_, key_.publicKey));
  EXPECT_FALSE(package::WriteSecretKeyFile(secret_, key_));
  EXPECT_EQ(ReadAll(public_), Bytes{'x'});
  EXPECT_EQ(ReadAll(secret_), Bytes{'y'});
}

TEST_F(KeyFileTest, SecretKeyFileOthersMayReadIsRefused) {
  ASSERT_TRUE(package::WriteSecretKeyFile(secret_, key_));
  // Read for the group, read for others, and read and write for the group: one such bit is enough
  // for a refusal, although the content is a good key.
  for (const mode_t mode : {0640, 0604, 0660}) {
    ASSERT_EQ(::chmod(secret_.c_str(), mode), 0);
    EXPECT_FALSE(package::ReadSecretKeyFile(secret_)) << std::oct << mode;
  }
}

TEST_F(KeyFileTest, DamagedKeyFilesAreRefused) {
  const std::string hex = package::PublicKeyHex(key_.publicKey);
  // In order: nothing, one digit short, one digit too many, a carriage return, a character that is
  // no hex digit, and a second newline.
  const std::string cases[] = {
      "", hex.substr(1) + "\n", hex + "0\n", hex + "\r\n", "g" + hex.substr(1), hex + "\n\n",
  };
  for (const std::string& text : cases) {
    fs::remove(public_);
    WriteAll(public_, Bytes(text.begin(), text.end()));
    EXPECT_FALSE(package::ReadPublicKeyFile(public_)) << '"' << text << '"';
  }
  // 62 digits are 31 whole bytes, so this tests the length itself and not an odd number of digits.
  // Upper-case digits are accepted further down.
  EXPECT_FALSE(package::ParsePublicKey(hex.substr(2)));
  EXPECT_EQ(package::ParsePublicKey(hex), key_.publicKey);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(package::ParsePublicKey(upper), key_.publicKey);

  // A secret key whose public half is not the seed's.
  ASSERT_TRUE(package::WriteSecretKeyFile(secret_, key_));
  Bytes secret = ReadAll(secret_);
  // libsodium keeps the seed in the first 32 bytes of a secret key and the public key in the last
  // 32. Digit 127 is the last one of the public half, and the choice between 0 and 1 makes sure
  // that it really changes.
  secret[127] = secret[127] == '0' ? '1' : '0';
  WriteAll(secret_, secret);
  EXPECT_FALSE(package::ReadSecretKeyFile(secret_));
}

}  // namespace
