#include "AdapterProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FileContents.h"
#include "runtime/LastError.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// The ini as the setup installs it, with the trace log switched on.
std::string EnabledIni(bool echo) {
  return std::string("[LOGInitSettings]\nEnable=yes\nFile=.\\ZelcorTalkWandWebAdapter.log\nMaxLines=nolimit\n") +
         "LogParams=no\nLogComments=yes\nLogVariables=yes\nTimeout=2000\nWrapAtMax=yes\nUseOutputDebug=" +
         (echo ? "yes" : "no") + "\nFilterFunctions=\"\xA7\"\nFilterVariables=no\nFilterComments=no";
}

}  // namespace

AdapterProcess::Options Traced() {
  AdapterProcess::Options options;
  options.traceLog = true;
  return options;
}

AdapterProcess::AdapterProcess(const Options& options) : folder_("adapter-test") {
  fs::path program = options.program.empty() ? BuiltProgram() : options.program;
  if (options.traceLog) {
    if (options.program.empty()) {
      program = CopyProgramTo(folder_.Path());
    }
    std::ofstream(program.parent_path() / "ZelcorTalkWandWebAdapter.ini", std::ios::binary)
        << EnabledIni(options.echoTraceToStandardError);
  }
  std::map<std::string, std::string> environment = options.environment;
  if (environment.count("ZELCOR_DEVICESIM_SOCKET") == 0 && std::getenv("ZELCOR_DEVICESIM_SOCKET") == nullptr) {
    environment["ZELCOR_DEVICESIM_SOCKET"] = (folder_ / "no-simulator.sock").string();
  }
  if (environment.count("DBUS_SYSTEM_BUS_ADDRESS") == 0) {
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (folder_ / "no-system-bus").string();
  }
  testsupport::AdapterProgram::Options start;
  start.program = program;
  start.environment.assign(environment.begin(), environment.end());
  start.unreadableStandardInput = options.unreadableStandardInput;
  start.workingDirectory = options.workingDirectory;
  if (options.echoTraceToStandardError) {
    start.standardError = folder_ / "stderr.txt";
  }
  if (!program_.Start(start)) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(static_cast<int>(runtime::GetLastError()));
  }
  signal(SIGPIPE, SIG_IGN);
}

AdapterProcess::~AdapterProcess() {
  // An adapter still there after the end of its input is killed (and reaped) with its Process.
  program_.Frames().CloseInput();
  WaitForExit();
}

void AdapterProcess::SendRaw(const std::string& bytes) {
  ASSERT_TRUE(program_.Frames().SendRaw(bytes)) << std::strerror(static_cast<int>(runtime::GetLastError()));
}

void AdapterProcess::SendFrame(const std::string& body) {
  ASSERT_TRUE(program_.Frames().Send(body)) << std::strerror(static_cast<int>(runtime::GetLastError()));
}

void AdapterProcess::Send(const Json::Value& message) {
  SendFrame(Compact(message));
}

Json::Value AdapterProcess::Receive() {
  std::string body;
  const testsupport::FrameChannel::Read read = program_.Frames().Receive(body, testsupport::Clock::now() + kGuard);
  if (read != testsupport::FrameChannel::Read::Frame) {
    ADD_FAILURE() << (read == testsupport::FrameChannel::Read::Broken ? "frame cut short"
                                                                      : "no frame from the adapter");
    return Json::Value();
  }
  std::optional<Json::Value> value = testsupport::ParseFrame(body);
  if (!value) {
    ADD_FAILURE() << "frame is not JSON: " << body;
    return Json::Value();
  }
  return *value;
}

std::vector<Json::Value> AdapterProcess::ReceiveUntil(const std::function<bool(const Json::Value&)>& done) {
  testsupport::ReceivedFrames received = testsupport::ReceiveUntil(program_.Frames(), done, kGuard);
  if (!received.found) {
    ADD_FAILURE() << received.problem;
    received.frames.emplace_back();  // the null frame a failed receive gives
  }
  return std::move(received.frames);
}

std::vector<Json::Value> AdapterProcess::ReceiveUntilType(std::int32_t type) {
  return ReceiveUntil([type](const Json::Value& frame) { return testsupport::IsOfType(frame, type); });
}

std::vector<Json::Value> AdapterProcess::CloseInputAndDrain() {
  program_.Frames().CloseInput();
  std::vector<Json::Value> frames;
  for (;;) {
    std::string body;
    const testsupport::FrameChannel::Read read = program_.Frames().Receive(body, testsupport::Clock::now() + kGuard);
    if (read == testsupport::FrameChannel::Read::End) {
      break;  // the adapter closed its output: it is gone
    }
    if (read == testsupport::FrameChannel::Read::TimedOut) {
      ADD_FAILURE() << "the adapter kept its output open";
      break;
    }
    if (read == testsupport::FrameChannel::Read::Broken) {
      ADD_FAILURE() << "frame cut short at end";
      break;
    }
    std::optional<Json::Value> value = testsupport::ParseFrame(body);
    EXPECT_TRUE(value.has_value()) << body;
    frames.push_back(value.value_or(Json::Value()));
  }
  return frames;
}

std::optional<int> AdapterProcess::WaitForExit() {
  runtime::Process& process = program_.Process();
  if (!process.Started() || process.Wait(kGuard) != runtime::Process::WaitResult::Ended) {
    return std::nullopt;
  }
  return process.Status().ShellCode();
}

std::string AdapterProcess::StandardError() const {
  return ReadFile(folder_ / "stderr.txt");
}

std::string AdapterProcess::TraceLog() const {
  return ReadFile(folder_ / "ZelcorTalkWandWebAdapter.log");
}

std::vector<std::string> AdapterProcess::TraceLines(const std::string& text) const {
  std::vector<std::string> lines;
  std::istringstream log(TraceLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find(text) != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}
