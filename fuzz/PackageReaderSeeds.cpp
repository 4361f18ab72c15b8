// Writes the seeds of the package reader's fuzz target into a folder: small packages made with the
// package library itself, unsigned, signed with a key made here and thrown away, and variants of
// the signed one whose trailer names the fuzz key or another format. No secret key is written.
//
//   package_reader_seeds fuzz/corpus/package_reader

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "PackageFuzzKey.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteAll(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

// A stand-in for the setup program: the reader never looks at it.
std::string Program() {
  std::string bytes =
      "\x7f"
      "ELF";
  for (int i = 0; i < 60; ++i) {
    bytes += static_cast<char>('a' + i % 26);
  }
  return bytes;
}

// The unsigned package: the program, two files (one empty) and two strings (one empty).
bool MakeUnsigned(const fs::path& scratch, const fs::path& out) {
  const fs::path adapter = scratch / "adapter";
  const fs::path empty = scratch / "empty";
  if (!WriteAll(out, Program()) || !WriteAll(adapter, "#!/bin/sh\nexit 0\n") || !WriteAll(empty, "")) {
    return false;
  }
  package::PayloadWriter writer;
  writer.AddFile(249, adapter, 0755);
  writer.AddFile(250, empty, 0644);
  writer.AddString(749, "ZelcorTalkWandWebAdapter");
  writer.AddString(9002, "");
  if (!writer.AppendTo(out)) {
    std::fprintf(stderr, "package_reader_seeds: %s\n", writer.Error().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: package_reader_seeds FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code error;
  const fs::path scratch = fs::temp_directory_path(error) / ("package-reader-seeds-" + std::to_string(::getpid()));
  fs::create_directories(folder, error);
  if (!fs::create_directories(scratch, error)) {
    std::fprintf(stderr, "package_reader_seeds: cannot make a scratch folder\n");
    return 1;
  }
  const fs::path unsignedPackage = scratch / "unsigned";
  const fs::path signedPackage = scratch / "signed";
  const std::optional<package::KeyPair> throwaway = package::GenerateKeyPair();
  bool made = throwaway && MakeUnsigned(scratch, unsignedPackage) && MakeUnsigned(scratch, signedPackage) &&
              package::AppendSignature(signedPackage, {1, 0, 4, 0}, *throwaway);
  if (made) {
    const std::string plain = ReadAll(unsignedPackage);
    const std::string signedBytes = ReadAll(signedPackage);
    const std::size_t trailer = signedBytes.size() - package::kTrailerSize;
    // Trailer offsets: magic 0, format 8, version 12, key id 28, signature 36.
    std::string testKeyId = signedBytes;
    const package::KeyId fuzzKeyId = package::KeyIdOf(fuzzkey::PublicKey());
    testKeyId.replace(trailer + 28, fuzzKeyId.size(), reinterpret_cast<const char*>(fuzzKeyId.data()),
                      fuzzKeyId.size());
    std::string otherFormat = signedBytes;
    otherFormat[trailer + 8] = 2;
    made = WriteAll(folder / "unsigned", plain) && WriteAll(folder / "signed_by_another_key", signedBytes) &&
           WriteAll(folder / "signed_naming_the_fuzz_key", testKeyId) &&
           WriteAll(folder / "trailer_of_another_format", otherFormat) &&
           WriteAll(folder / "trailer_alone", signedBytes.substr(trailer));
  }
  fs::remove_all(scratch, error);
  if (!made) {
    std::fprintf(stderr, "package_reader_seeds: cannot make the seeds\n");
    return 1;
  }
  return 0;
}
