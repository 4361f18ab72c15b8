#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include "Arguments.h"
#include "DebugStripper.h"
#include "FilesManifest.h"
#include "PackageBuilder.h"
#include "VersionText.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "package/VersionStamp.h"

namespace packager {

namespace {

int Usage(const std::string& error) {
  std::cerr << "zk-package: " << error << "\n(zk-package help lists the commands)\n";
  return kExitUsage;
}

int Failed(const std::string& error) {
  std::cerr << "zk-package: " << error << "\n";
  return kExitFailed;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

std::string KeyIdHex(const package::KeyId& id) {
  std::ostringstream text;
  for (const unsigned char byte : id) {
    text << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(byte);
  }
  return text.str();
}

std::optional<std::string> Required(const Arguments& arguments, const std::string& name, std::string& missing) {
  std::optional<std::string> value = arguments.Option(name);
  if (!value && missing.empty()) {
    missing = "--" + name + " is required";
  }
  return value;
}

}  // namespace

int Keygen(const std::vector<std::string>& words) {
  Arguments arguments;
  if (!arguments.Parse(words, {"public", "secret"})) {
    return Usage(arguments.Error());
  }
  std::string missing;
  const std::optional<std::string> publicFile = Required(arguments, "public", missing);
  const std::optional<std::string> secretFile = Required(arguments, "secret", missing);
  if (!missing.empty() || !arguments.Positional().empty()) {
    return Usage(missing.empty() ? "keygen takes no further words" : missing);
  }
  const std::optional<package::KeyPair> key = package::GenerateKeyPair();
  if (!key) {
    return Failed("cannot make a key pair");
  }
  // The secret file first: a public key without its secret would be of no use.
  if (!package::WriteSecretKeyFile(*secretFile, *key)) {
    return Failed(*secretFile + ": " + ErrnoText());
  }
  if (!package::WritePublicKeyFile(*publicFile, key->publicKey)) {
    const std::string error = *publicFile + ": " + ErrnoText();
    std::remove(secretFile->c_str());
    return Failed(error);
  }
  std::cout << "public key " << package::PublicKeyHex(key->publicKey) << " (key id "
            << KeyIdHex(package::KeyIdOf(key->publicKey)) << ") in " << *publicFile << "; secret key in " << *secretFile
            << " (mode 0600)\n";
  return kExitDone;
}

int Build(const std::vector<std::string>& words) {
  Arguments arguments;
  if (!arguments.Parse(words, {"setup", "files", "version", "secret", "out", "public-key", "strip-debug", "objcopy"})) {
    return Usage(arguments.Error());
  }
  std::string missing;
  const std::optional<std::string> setup = Required(arguments, "setup", missing);
  const std::optional<std::string> files = Required(arguments, "files", missing);
  const std::optional<std::string> versionText = Required(arguments, "version", missing);
  const std::optional<std::string> secretFile = Required(arguments, "secret", missing);
  const std::optional<std::string> out = Required(arguments, "out", missing);
  if (!missing.empty() || !arguments.Positional().empty()) {
    return Usage(missing.empty() ? "build takes no further words" : missing);
  }
  const std::optional<std::array<std::uint16_t, 4>> version = ParseVersion(*versionText);
  if (!version) {
    return Usage("--version must be four numbers of 0 to 65535 with dots, like 1.0.3.0");
  }
  std::optional<package::PublicKey> expected;
  if (const std::optional<std::string> hex = arguments.Option("public-key")) {
    expected = package::ParsePublicKey(*hex);
    if (!expected) {
      return Usage("--public-key must be 64 hex digits");
    }
  }

  const std::optional<std::string> debugFolder = arguments.Option("strip-debug");
  const std::optional<std::string> objcopy = arguments.Option("objcopy");
  if (objcopy && !debugFolder) {
    return Usage("--objcopy is only used with --strip-debug");
  }
  if (debugFolder && debugFolder->empty()) {
    return Usage("--strip-debug needs a folder");
  }
  std::optional<DebugStripper> stripper;
  if (debugFolder) {
    stripper.emplace(*debugFolder, objcopy.value_or("objcopy"));
  }

  PackageBuilder::Request request{*setup, {}, *version, {}, *out, stripper ? &*stripper : nullptr};
  const std::optional<package::KeyPair> key = package::ReadSecretKeyFile(*secretFile);
  if (!key) {
    return Failed(*secretFile + ": no usable secret key (" +
                  (errno == EPERM ? std::string("group or others may access it; it must be mode 0600") : ErrnoText()) +
                  ")");
  }
  request.key = *key;
  if (expected && *expected != key->publicKey) {
    return Failed(*secretFile + ": is not the secret key of the public key " + package::PublicKeyHex(*expected));
  }
  if (!request.manifest.Load(*files)) {
    return Failed(request.manifest.Error());
  }
  PackageBuilder builder;
  if (!builder.Build(request)) {
    return Failed(builder.Error());
  }
  std::cout << *out << ": version " << *versionText << ", " << request.manifest.Files().size() << " files, "
            << request.manifest.Strings().size() << " strings, signed with key id "
            << KeyIdHex(package::KeyIdOf(key->publicKey));
  if (stripper) {
    std::cout << "; " << builder.StrippedCount() << " files stripped, their debug information in "
              << stripper->DebugFolder().string() << "/.build-id";
  }
  std::cout << "\n";
  return kExitDone;
}

int Verify(const std::vector<std::string>& words) {
  Arguments arguments;
  if (!arguments.Parse(words, {"public-key", "public"})) {
    return Usage(arguments.Error());
  }
  const std::optional<std::string> hex = arguments.Option("public-key");
  const std::optional<std::string> publicFile = arguments.Option("public");
  if (hex.has_value() == publicFile.has_value() || arguments.Positional().size() != 1) {
    return Usage("verify needs one of --public-key HEX or --public FILE, and one package");
  }
  std::optional<package::PublicKey> key;
  if (hex) {
    key = package::ParsePublicKey(*hex);
    if (!key) {
      return Usage("--public-key must be 64 hex digits");
    }
  } else {
    key = package::ReadPublicKeyFile(*publicFile);
    if (!key) {
      return Failed(*publicFile + ": no public key (" + ErrnoText() + ")");
    }
  }
  const std::string& file = arguments.Positional().front();
  package::Trailer trailer{};
  const package::VerifyResult result = package::VerifyFile(file, *key, &trailer);
  if (result != package::VerifyResult::Valid) {
    std::cerr << file << ": REFUSED: " << package::VerifyResultText(result) << "\n";
    return kExitFailed;
  }
  std::cout << file << ": valid signature, version " << FormatVersion(trailer.version) << ", key id "
            << KeyIdHex(trailer.keyId) << "\n";
  return kExitDone;
}

int Show(const std::vector<std::string>& words) {
  Arguments arguments;
  if (!arguments.Parse(words, {}) || arguments.Positional().size() != 1) {
    return Usage(arguments.Error().empty() ? "show needs one package" : arguments.Error());
  }
  const std::string& file = arguments.Positional().front();
  const std::optional<package::Trailer> trailer = package::ReadTrailer(file);
  if (trailer) {
    std::cout << "trailer (not verified): format " << trailer->format << ", version " << FormatVersion(trailer->version)
              << ", key id " << KeyIdHex(trailer->keyId) << "\n";
  } else {
    std::cout << "no signature trailer\n";
  }
  const std::optional<package::PayloadReader> payload = package::PayloadReader::Open(file);
  if (!payload) {
    return Failed(file + ": no readable payload");
  }
  for (const std::uint16_t id : payload->FileIds()) {
    std::cout << "file " << id << " mode " << std::oct << std::setw(4) << std::setfill('0') << payload->Mode(id)
              << std::dec << " size " << payload->Size(id) << "\n";
  }
  for (const std::uint16_t id : payload->StringIds()) {
    std::cout << "string " << id << " " << payload->String(id).value_or("") << "\n";
  }
  return kExitDone;
}

int Stamp(const std::vector<std::string>& words) {
  Arguments arguments;
  if (!arguments.Parse(words, {"version"})) {
    return Usage(arguments.Error());
  }
  const std::optional<std::string> versionText = arguments.Option("version");
  if (!versionText || arguments.Positional().empty()) {
    return Usage("stamp needs --version a.b.c.d and one or more files");
  }
  const std::optional<std::array<std::uint16_t, 4>> version = ParseVersion(*versionText);
  if (!version) {
    return Usage("--version must be four numbers of 0 to 65535 with dots, like 1.0.3.0");
  }
  int status = kExitDone;
  for (const std::string& file : arguments.Positional()) {
    if (!package::StampVersion(file, *version)) {
      std::cerr << "zk-package: " << file << ": carries no version record or cannot be written (" << ErrnoText()
                << ")\n";
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace packager
