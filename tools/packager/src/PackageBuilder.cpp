/*
 * Makes a signed package in a staging folder and renames it to the output path as the last step.
 * Build prepares the output's folder and the staging folder, then BuildIn works in a fixed order:
 * strip or copy the setup program, stamp it, append the payload, sign, verify, set the mode,
 * rename. Stripped tells for the setup program and each payload file which path to go on with. A
 * failing step leaves its text in error_ and returns, and the staging folder is removed on the way
 * out of Build.
 */
#include "PackageBuilder.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "StagingFolder.h"
#include "package/Payload.h"
#include "package/VersionStamp.h"
#include "runtime/VersionInfo.h"

namespace packager {

namespace {

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

bool PackageBuilder::Fail(std::string error) {
  error_ = std::move(error);
  return false;
}

bool PackageBuilder::Build(const Request& request) {
  error_.clear();
  stripped_ = 0;
  // A bare file name has an empty parent_path; made absolute, it gives create_directories and the
  // staging folder a real one.
  std::filesystem::path output = std::filesystem::absolute(request.output);
  std::error_code error;
  std::filesystem::create_directories(output.parent_path(), error);
  if (error) {
    return Fail(output.parent_path().string() + ": " + error.message());
  }
  const StagingFolder staging(output);
  if (staging.Path().empty()) {
    return Fail("cannot make a staging folder beside " + output.string() + ": " + ErrnoText());
  }
  return BuildIn(staging.Path(), request);
}

std::optional<std::filesystem::path> PackageBuilder::Stripped(const Request& request,
                                                              const std::filesystem::path& source,
                                                              const std::filesystem::path& copy) {
  if (request.stripper == nullptr) {
    return source;
  }
  switch (request.stripper->Strip(source, copy)) {
    case DebugStripper::Outcome::Stripped:
      ++stripped_;
      return copy;
    case DebugStripper::Outcome::NothingToStrip:
      return source;
    case DebugStripper::Outcome::Failed:
      break;
  }
  Fail(request.stripper->Error());
  return std::nullopt;
}

bool PackageBuilder::BuildIn(const std::filesystem::path& staging, const Request& request) {
  const std::filesystem::path package = staging / request.output.filename();
  std::error_code error;
  // Stripped before it is stamped and signed, so that the signature covers the bytes shipped.
  const std::optional<std::filesystem::path> setup = Stripped(request, request.setupProgram, package);
  if (!setup) {
    return false;
  }
  // Without a stripper, or with nothing to strip, no file is at package yet. Copying it there
  // keeps the stamp off the built program.
  if (*setup != package) {
    std::filesystem::copy_file(request.setupProgram, package, error);
    if (error) {
      return Fail(request.setupProgram.string() + ": " + error.message());
    }
  }
  if (!package::StampVersion(package, request.version)) {
    return Fail(request.setupProgram.string() + ": carries no version record to stamp");
  }

  package::PayloadWriter writer;
  for (const FilesManifest::File& file : request.manifest.Files()) {
    // Payload copies are named by resource id, so sources with the same file name in different
    // folders do not collide.
    const std::filesystem::path copy = staging / std::to_string(file.id);
    const std::optional<std::filesystem::path> stripped = Stripped(request, file.source, copy);
    if (!stripped) {
      return false;
    }
    std::filesystem::path source = *stripped;
    // Our own programs and libraries carry a version record and get the package's version; other
    // files, the system's libraries among them, go in exactly as they are (stripped at most).
    if (runtime::FindVersionBlock(source.string())) {
      // A stripped copy is already ours and can be stamped where it is; a source that was not
      // stripped is copied first, so that the stamp does not change the built file.
      if (source != copy) {
        std::filesystem::copy_file(file.source, copy, error);
        if (error) {
          return Fail(file.source.string() + ": " + error.message());
        }
        source = copy;
      }
      if (!package::StampVersion(source, request.version)) {
        return Fail(file.source.string() + ": cannot stamp the version: " + ErrnoText());
      }
    }
    // A copy in staging is still there when AppendTo runs, as the folder lasts until BuildIn has
    // returned.
    writer.AddFile(file.id, source, file.mode);
  }
  for (const FilesManifest::String& string : request.manifest.Strings()) {
    writer.AddString(string.id, string.text);
  }
  if (!writer.AppendTo(package)) {
    return Fail(writer.Error());
  }

  const package::PackageVersion version{request.version[0], request.version[1], request.version[2], request.version[3]};
  // Signing has to follow the stamp and the payload, as a later change to the bytes would break
  // the signature. The chmod and rename below leave the contents alone.
  if (!package::AppendSignature(package, version, request.key)) {
    return Fail("cannot sign " + package.string() + ": " + ErrnoText());
  }
  // A package its own key refuses is never handed out.
  if (package::VerifyFile(package, request.key.publicKey) != package::VerifyResult::Valid) {
    return Fail("the signed package does not verify");
  }
  if (::chmod(package.c_str(), 0755) != 0) {
    return Fail(package.string() + ": " + ErrnoText());
  }
  // Replaces an existing output in one step; after any earlier failure such a file is still as it
  // was.
  std::filesystem::rename(package, std::filesystem::absolute(request.output), error);
  if (error) {
    return Fail(request.output.string() + ": " + error.message());
  }
  return true;
}

}  // namespace packager
