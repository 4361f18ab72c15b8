#include "AdapterProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramName = "ZelcorTalkWandWebAdapter";

// The ini as the setup installs it, with the trace log switched on.
std::string EnabledIni(bool echo) {
  return std::string("[LOGInitSettings]\nEnable=yes\nFile=.\\ZelcorTalkWandWebAdapter.log\nMaxLines=nolimit\n") +
         "LogParams=no\nLogComments=yes\nLogVariables=yes\nTimeout=2000\nWrapAtMax=yes\nUseOutputDebug=" +
         (echo ? "yes" : "no") + "\nFilterFunctions=\"\xA7\"\nFilterVariables=no\nFilterComments=no";
}

}  // namespace

fs::path MakeTempFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  return pattern;
}

AdapterProcess::Options Traced() {
  AdapterProcess::Options options;
  options.traceLog = true;
  return options;
}

fs::path AdapterProcess::BuiltProgram() {
  return fs::path(ZK_BUILD_BIN_DIR) / kProgramName;
}

fs::path AdapterProcess::CopyProgramTo(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(BuiltProgram(), folder / kProgramName, fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(ZK_BUILD_LIB_DIR)) {
    if (entry.path().extension() == ".so") {
      fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  return folder / kProgramName;
}

AdapterProcess::AdapterProcess(const Options& options) {
  folder_ = MakeTempFolder("adapter-test");
  fs::path program = options.program.empty() ? BuiltProgram() : options.program;
  if (options.traceLog) {
    if (options.program.empty()) {
      program = CopyProgramTo(folder_);
    }
    std::ofstream(program.parent_path() / "ZelcorTalkWandWebAdapter.ini", std::ios::binary)
        << EnabledIni(options.echoTraceToStandardError);
  }
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  const std::string programText = program.string();
  std::map<std::string, std::string> environment = options.environment;
  if (environment.count("ZELCOR_DEVICESIM_SOCKET") == 0 && std::getenv("ZELCOR_DEVICESIM_SOCKET") == nullptr) {
    environment["ZELCOR_DEVICESIM_SOCKET"] = (folder_ / "no-simulator.sock").string();
  }
  if (environment.count("DBUS_SYSTEM_BUS_ADDRESS") == 0) {
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (folder_ / "no-system-bus").string();
  }
  std::vector<std::string> environmentText;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (environment.count(entry.substr(0, entry.find('='))) == 0) {
      environmentText.push_back(entry);
    }
  }
  for (const auto& [name, value] : environment) {
    environmentText.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : environmentText) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  const std::string errorFile = (folder_ / "stderr.txt").string();
  pid_ = fork();
  if (pid_ == 0) {
    if (options.echoTraceToStandardError) {
      const int error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(error, 2);
    }
    if (options.unreadableStandardInput) {
      dup2(fromChild[1], 0);  // open, but only for writing
    } else {
      dup2(toChild[0], 0);
    }
    dup2(fromChild[1], 1);
    char* const argv[] = {const_cast<char*>(programText.c_str()), nullptr};
    execve(programText.c_str(), argv, envp.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
  signal(SIGPIPE, SIG_IGN);
}

AdapterProcess::~AdapterProcess() {
  if (input_ >= 0) {
    close(input_);
  }
  if (pid_ > 0 && !exitStatus_) {
    if (!WaitForExit()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (output_ >= 0) {
    close(output_);
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void AdapterProcess::SendRaw(const std::string& bytes) {
  ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void AdapterProcess::SendFrame(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  SendRaw(frame + body);
}

void AdapterProcess::Send(const Json::Value& message) {
  SendFrame(Compact(message));
}

bool AdapterProcess::ReadExactly(void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{output_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    const ssize_t got = read(output_, bytes + done, size - done);
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

Json::Value AdapterProcess::Receive() {
  std::uint32_t length = 0;
  if (!ReadExactly(&length, sizeof length)) {
    ADD_FAILURE() << "no frame from the adapter";
    return Json::Value();
  }
  std::string body(length, '\0');
  if (!ReadExactly(body.data(), length)) {
    ADD_FAILURE() << "frame cut short";
    return Json::Value();
  }
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(body);
  if (!Json::parseFromStream(builder, stream, &value, &errors)) {
    ADD_FAILURE() << "frame is not JSON: " << body;
  }
  return value;
}

std::vector<Json::Value> AdapterProcess::ReceiveUntil(const std::function<bool(const Json::Value&)>& done) {
  std::vector<Json::Value> frames;
  for (int i = 0; i < 5000; ++i) {
    frames.push_back(Receive());
    if (frames.back().isNull() || done(frames.back())) {
      return frames;
    }
  }
  ADD_FAILURE() << "the awaited frame did not come";
  return frames;
}

std::vector<Json::Value> AdapterProcess::ReceiveUntilType(std::int32_t type) {
  return ReceiveUntil(
      [type](const Json::Value& frame) { return frame.isObject() && frame.get("type", 0).asInt() == type; });
}

std::vector<Json::Value> AdapterProcess::CloseInputAndDrain() {
  close(input_);
  input_ = -1;
  std::vector<Json::Value> frames;
  for (;;) {
    pollfd ready{output_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) <= 0) {
      ADD_FAILURE() << "the adapter kept its output open";
      break;
    }
    std::uint32_t length = 0;
    auto* lengthBytes = reinterpret_cast<char*>(&length);
    const ssize_t got = read(output_, lengthBytes, 1);
    if (got == 0) {
      break;  // the adapter closed its output: it is gone
    }
    if (got < 0 || !ReadExactly(lengthBytes + 1, sizeof length - 1)) {
      ADD_FAILURE() << "stray bytes on standard output";
      break;
    }
    std::string body(length, '\0');
    if (!ReadExactly(body.data(), length)) {
      ADD_FAILURE() << "frame cut short at end";
      break;
    }
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(body);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << body;
    frames.push_back(value);
  }
  return frames;
}

std::optional<int> AdapterProcess::WaitForExit() {
  if (exitStatus_) {
    return exitStatus_;
  }
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    usleep(5000);
  }
  return std::nullopt;
}

std::string AdapterProcess::StandardError() const {
  std::ifstream file(folder_ / "stderr.txt");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string AdapterProcess::TraceLog() const {
  std::ifstream file(folder_ / "ZelcorTalkWandWebAdapter.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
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

Json::Value Request(std::int32_t type, std::uint32_t senderId) {
  Json::Value request(Json::objectValue);
  request["type"] = type;
  request["senderId"] = Json::UInt(senderId);
  return request;
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}
