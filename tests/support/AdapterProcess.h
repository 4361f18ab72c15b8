#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "AdapterProgram.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "TempFolder.h"

using testsupport::Compact;
using testsupport::Request;

// The real adapter program with pipes on its standard input and output, speaking frames, for
// GoogleTest: what goes wrong fails the running test.
// With a trace log, it runs from a copy in a temporary folder with an ini beside it that turns
// the trace log on.
class AdapterProcess {
 public:
  struct Options {
    bool traceLog = false;
    bool unreadableStandardInput = false;   // standard input that cannot be read
    bool echoTraceToStandardError = false;  // UseOutputDebug=yes
    // Run this file instead of the built program (for example a copy with a patched version).
    std::filesystem::path program;
    // Set in the adapter's environment. Unless given here or already set in the test's own
    // environment (a SimulatorProcess sets it), the device simulator socket and the system bus
    // point into the adapter's temporary folder, where nothing answers: a test never meets the
    // user's simulator or the machine's logind by accident.
    std::map<std::string, std::string> environment;
    // Empty: the test's own current directory.
    std::filesystem::path workingDirectory;
  };

  explicit AdapterProcess(const Options& options);
  AdapterProcess() : AdapterProcess(Options{}) {}
  ~AdapterProcess();
  AdapterProcess(const AdapterProcess&) = delete;
  AdapterProcess& operator=(const AdapterProcess&) = delete;

  static std::filesystem::path BuiltProgram() { return testsupport::AdapterProgram::BuiltProgram(); }
  // A temporary folder with the program and the libraries it loads, ready to run.
  static std::filesystem::path CopyProgramTo(const std::filesystem::path& folder) {
    return testsupport::AdapterProgram::CopyProgramTo(folder);
  }

  void SendRaw(const std::string& bytes);
  void SendFrame(const std::string& body);
  void Send(const Json::Value& message);
  // The next frame; fails the test when none arrives within the guard time or it is not JSON.
  Json::Value Receive();
  // Frames up to and including the first for which done holds (bounded far above what any test
  // produces; at the trace level the library writes many lines); fails the test when none does.
  std::vector<Json::Value> ReceiveUntil(const std::function<bool(const Json::Value&)>& done);
  // Frames up to and including the first one whose "type" is type.
  std::vector<Json::Value> ReceiveUntilType(std::int32_t type);
  // Closes standard input and collects every frame written until the adapter closed its output.
  std::vector<Json::Value> CloseInputAndDrain();
  // Exit status, or nullopt when it did not end within the guard time.
  std::optional<int> WaitForExit();

  // Lines of the trace log that contain text.
  std::vector<std::string> TraceLines(const std::string& text) const;
  std::string TraceLog() const;
  // What the adapter wrote to standard error (captured only with echoTraceToStandardError).
  std::string StandardError() const;
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  static constexpr std::chrono::seconds kGuard{20};

 private:
  testsupport::TempFolder folder_;
  testsupport::AdapterProgram program_;
};

// Options that run the adapter from a copy with its trace log on.
AdapterProcess::Options Traced();
