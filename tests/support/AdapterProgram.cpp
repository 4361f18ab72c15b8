#include "AdapterProgram.h"

#include "runtime/AnonymousPipe.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {
constexpr const char* kProgramName = "ZelcorTalkWandWebAdapter";
}

fs::path AdapterProgram::BuiltProgram() {
  return fs::path(ZK_BUILD_BIN_DIR) / kProgramName;
}

fs::path CopyBuiltProgramTo(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / program.filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(ZK_BUILD_LIB_DIR)) {
    if (entry.path().extension() == ".so") {
      fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  return copy;
}

fs::path AdapterProgram::CopyProgramTo(const fs::path& folder) {
  return CopyBuiltProgramTo(BuiltProgram(), folder);
}

bool AdapterProgram::Start(const Options& options) {
  // Close-on-exec (AnonymousPipe): an adapter started later must not hold this one's pipe ends.
  runtime::AnonymousPipe input;
  runtime::AnonymousPipe output;
  if (!input.Create() || !output.Create()) {
    return false;
  }
  runtime::Process::Options start;
  start.input = runtime::Redirect::Descriptor(options.unreadableStandardInput ? output.WriteEnd() : input.ReadEnd());
  start.output = runtime::Redirect::Descriptor(output.WriteEnd());
  if (!options.standardError.empty()) {
    start.error = runtime::Redirect::File(options.standardError);
  }
  start.workingDirectory = options.workingDirectory;
  if (!options.environment.empty()) {
    start.environment = runtime::Process::EnvironmentWith(options.environment);
  }
  const fs::path program = options.program.empty() ? BuiltProgram() : options.program;
  if (!process_.Start({program.string()}, start)) {
    return false;
  }
  // The child's ends close with the pipes; the adapter sees the end of its input once ours closes.
  frames_ = FrameChannel(input.TakeWriteEnd(), output.TakeReadEnd());
  return true;
}

}  // namespace testsupport
