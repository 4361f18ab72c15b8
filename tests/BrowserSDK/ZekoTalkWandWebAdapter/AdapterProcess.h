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

// The real adapter program with pipes on its standard input and output, speaking frames.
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
  };

  explicit AdapterProcess(const Options& options);
  AdapterProcess() : AdapterProcess(Options{}) {}
  ~AdapterProcess();
  AdapterProcess(const AdapterProcess&) = delete;
  AdapterProcess& operator=(const AdapterProcess&) = delete;

  static std::filesystem::path BuiltProgram();
  // A temporary folder with the program and the libraries it loads, ready to run.
  static std::filesystem::path CopyProgramTo(const std::filesystem::path& folder);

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
  const std::filesystem::path& Folder() const { return folder_; }

  static constexpr std::chrono::seconds kGuard{20};

 private:
  bool ReadExactly(void* buffer, std::size_t size);

  std::filesystem::path folder_;
  int input_ = -1;
  int output_ = -1;
  int pid_ = -1;
  std::optional<int> exitStatus_;
};

// The message kinds the tests send and read; a reply's kind is its request's plus one.
inline constexpr std::int32_t kActivate = 13398;
inline constexpr std::int32_t kDeactivate = 13330;
inline constexpr std::int32_t kActivatePreferred = 13384;
inline constexpr std::int32_t kGetControlDevice = 22133;
inline constexpr std::int32_t kSetLedState = 26452;
inline constexpr std::int32_t kGetDeviceName = 30341;
inline constexpr std::int32_t kLogLevel = 39030;
inline constexpr std::int32_t kLogMessage = 30743;
inline constexpr std::int32_t kButtonEvent = 5476;
inline constexpr std::int32_t kDeviceChanged = 5940;
inline constexpr std::uint32_t kNoSender = 4294967295u;

// Options that run the adapter from a copy with its trace log on.
AdapterProcess::Options Traced();
// A new private folder under the system's temporary folder, its name starting with name.
std::filesystem::path MakeTempFolder(const char* name);
// Builds a request object.
Json::Value Request(std::int32_t type, std::uint32_t senderId);
// The text of one frame body as jsoncpp renders it compactly (for comparisons in messages).
std::string Compact(const Json::Value& value);
