#include "DebugStripper.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "ElfFile.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Process.h"

namespace packager {

namespace {

// objcopy takes a word starting with '-' for an option; absolute paths never start with one.
std::string PathWord(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).string();
}

}  // namespace

DebugStripper::DebugStripper(const std::filesystem::path& debugFolder, std::string objcopy)
    : debugFolder_(std::filesystem::absolute(debugFolder)), objcopy_(std::move(objcopy)) {}

DebugStripper::Outcome DebugStripper::Fail(std::string error) {
  error_ = std::move(error);
  return Outcome::Failed;
}

std::filesystem::path DebugStripper::DebugFileOf(const std::string& buildId) const {
  return debugFolder_ / ".build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
}

DebugStripper::Outcome DebugStripper::Strip(const std::filesystem::path& source, const std::filesystem::path& target) {
  error_.clear();
  ElfFile elf;
  if (!elf.Read(source)) {
    return Fail(elf.Error());
  }
  if (!elf.IsElf() || !elf.HasDebugSections()) {
    return Outcome::NothingToStrip;
  }
  // Without a build id neither gdb nor a person could tell which debug file belongs to which
  // build; link with --build-id (the default of most toolchains).
  if (elf.BuildId().size() < 4) {
    return Fail(source.string() + ": carries debug information but no GNU build id to keep it under");
  }
  const std::filesystem::path debugFile = DebugFileOf(elf.BuildId());
  if (!KeepDebug(source, debugFile)) {
    return Outcome::Failed;
  }
  if (!RunObjcopy({"--strip-unneeded", "--remove-section=.comment", "--add-gnu-debuglink=" + debugFile.string(),
                   PathWord(source), PathWord(target)},
                  source)) {
    return Outcome::Failed;
  }
  return Outcome::Stripped;
}

bool DebugStripper::KeepDebug(const std::filesystem::path& source, const std::filesystem::path& debugFile) {
  std::error_code error;
  std::filesystem::create_directories(debugFile.parent_path(), error);
  if (error) {
    error_ = debugFile.parent_path().string() + ": " + error.message();
    return false;
  }
  // Made under a name of its own and renamed into place, so that a debug file already there for
  // this build id, maybe read by a debugger now, is only ever replaced whole.
  std::string temporary = debugFile.string() + ".XXXXXX";
  const runtime::FileDescriptor reserved(::mkstemp(temporary.data()));
  if (!reserved.Valid()) {
    error_ = debugFile.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool kept = RunObjcopy({"--only-keep-debug", PathWord(source), temporary}, source) &&
                    ::chmod(temporary.c_str(), 0644) == 0 && ::rename(temporary.c_str(), debugFile.c_str()) == 0;
  if (!kept) {
    if (error_.empty()) {
      error_ = debugFile.string() + ": " + std::strerror(errno);
    }
    ::unlink(temporary.c_str());
  }
  return kept;
}

bool DebugStripper::RunObjcopy(const std::vector<std::string>& arguments, const std::filesystem::path& about) {
  std::vector<std::string> words{objcopy_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  // Its own messages go to our standard error, where the person who builds sees them.
  options.error = runtime::Redirect::Inherit();
  options.searchPath = true;
  runtime::Process process;
  if (!process.Start(words, options)) {
    error_ = objcopy_ + ": cannot be started: " + std::strerror(errno);
    return false;
  }
  if (process.Wait(std::chrono::minutes(10)) != runtime::Process::WaitResult::Ended) {
    process.KillAndWait();
    error_ = objcopy_ + " " + arguments.front() + " did not end on " + about.string();
    return false;
  }
  const runtime::ExitStatus status = process.Status();
  if (!status.Exited() || status.Code() != 0) {
    error_ = objcopy_ + " " + arguments.front() + " failed on " + about.string();
    return false;
  }
  return true;
}

}  // namespace packager
