/*
 * Ties the adapter process together: starts its threads and windows, holds the state they share,
 * and stops them again at exit. InitInstance brings up logging, version, notify window, controller
 * thread and message channel in that order, and ExitInstance ends them within bounded waits.
 * Requests reach the dispatcher through the channel's handler, while device and session events go
 * out through the event object. Version, adapter URL, registration state and logging each have
 * their own mutex, because several threads use them.
 */
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterUpdaterThread.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/EnvironmentCheck.h"
#include "ZekoTalkWandWebAdapter/ErrorReport.h"
#include "ZekoTalkWandWebAdapter/PackageInstallation.h"
#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/LastError.h"
#include "runtime/ModulePath.h"
#include "runtime/StdHandles.h"
#include "runtime/UtfConversion.h"
#include "runtime/VersionInfo.h"

namespace adapter {

namespace member = protocol::member;

namespace {

// How long the exit waits for an update run to notice that it is to stop.
constexpr std::chrono::milliseconds kUpdaterStopBound{2000};
// How long the exit waits for the step aside for a package installation: a few file look-ups
// and removals, long over unless a file system hangs.
constexpr std::chrono::milliseconds kStepAsideStopBound{2000};

#if !defined(ZK_NATIVE_HOST_NAME)
#error "the host name comes from the build"
#endif

// The trace-log ini beside the program: its file name up to the last '.', then ".ini".
std::string TraceLogIniPath(const std::string& programPath) {
  // The dot counts only inside the file name: "/opt/adapter.exe" gives "/opt/adapter.ini", while
  // "/opt/app.d/adapter" keeps its whole path and gives "/opt/app.d/adapter.ini".
  const std::size_t nameStart =
      programPath.find_last_of('/') == std::string::npos ? 0 : programPath.find_last_of('/') + 1;
  const std::size_t dot = programPath.find_last_of('.');
  const std::string base = dot != std::string::npos && dot >= nameStart ? programPath.substr(0, dot) : programPath;
  return base + ".ini";
}

std::string ErrorText(int error) {
  char text[260] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(error, text, sizeof text);
  return message != nullptr ? message : text;
}

}  // namespace

ZekoTalkWandWebAdapterApp::ZekoTalkWandWebAdapterApp()
    : adapterLogger(this),
      channel(adapterLogger, runtime::kStdInput, runtime::kStdOutput),
      commands(adapterLogger, controller),
      events(*this),
      dispatcher(*this, commands),
      controllerThread(*this, controller) {
  TRACE_SCOPE_EXIT("ZekoTalkWandWebApp", "Exit ZekoTalkWandWebAdapterApp.");
  // Set here, before InitInstance starts the pipe thread, so that no request finds the channel
  // without a handler. The lambda keeps a pointer to this object.
  channel.SetRequestHandler([this](Json::Value& request) { dispatcher.HandleJsonData(request); });
}

ZekoTalkWandWebAdapterApp::~ZekoTalkWandWebAdapterApp() {
  // m_pMainWnd only borrows the window owned by mainFrame. Clearing it before the members are
  // destroyed keeps the base class from holding a dangling pointer.
  m_pMainWnd = nullptr;
}

Json::Value ZekoTalkWandWebAdapterApp::StartupError(std::int32_t code) {
  Json::Value message(Json::objectValue);
  message[member::kErrorCode] = code;
  return message;
}

// Returns false at the first step that fails. Threads started by earlier steps are not stopped
// here; that is the work of ExitInstance.
bool ZekoTalkWandWebAdapterApp::InitInstance() {
  CWinApp::InitInstance();

  const std::string programPath = runtime::GetModuleFileName();
  if (!programPath.empty()) {
    fnLOGInit(adapter::tracelog::kModule, adapter::tracelog::SourceName(__FILE__), __LINE__,
              TraceLogIniPath(programPath).c_str());
  }
  TRACE_COMMENT("Initialized logging.");
  TRACE_FUNCTION("InitInstance");

  centralDeployment = false;
  // Until a sender registers, SendNotification finds this value and sends nothing.
  registeredSenderId.store(protocol::kNoRegisteredSender);
  if (checkEnvironment(*this) == 1) {
    centralDeployment = true;
  }

  TRACE_VARIABLE("File path", "%s", programPath.c_str());
  if (!programPath.empty()) {
    const AdapterVersion version = GetVersion(programPath);
    // A zero version means the read failed. It is not stored, so CurrentAdapterVersion reads the
    // file again when the version is needed.
    if (!version.IsZero()) {
      std::lock_guard lock(versionMutex);
      adapterVersion = version;
    }
  }

  notifyWindow = std::make_unique<AdapterNotifyWindow>(this);
  notifyWindowHandle = notifyWindow->StartUpThread();
  if (notifyWindowHandle == nullptr) {
    TRACE_ERROR(0, "Failed to start notify handler.");
    return false;
  }

  if (!controllerThread.Start()) {
    TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Create ButtonController thread failed.");
    return false;
  }

  mainFrame = std::make_unique<MainFrame>(*this);
  // A failure is only remembered at this point. It is reported further down, once the pipe thread
  // runs and can deliver the queued error message.
  const bool mainWindowCreated = mainFrame->Create(nullptr, u"ZeKoTalkWandWebAdapter",
                                                   appframework::WS_OVERLAPPEDWINDOW, appframework::rectDefault);
  m_pMainWnd = mainFrame.get();
  mainFrame->ShowWindow(appframework::SW_HIDE);
  mainFrame->UpdateWindow();
  channel.SetMainWindow(mainFrame->GetSafeHwnd());

  // Must come before the first message is read or written, since a text-mode translation would
  // change message bytes.
  if (runtime::SetBinaryMode(runtime::kStdOutput) != 0 || runtime::SetBinaryMode(runtime::kStdInput) != 0) {
    // Copied at once, because the calls that follow may change errno.
    const int error = errno;
    TRACE_ERROR(error, ErrorText(error).c_str());
    return false;
  }

  // The flags are cleared and the queue is created before either thread starts, as both threads
  // depend on them.
  channel.ClearStopFlags();
  if (!channel.CreateQueue()) {
    // Written directly to the output: without the queue and the pipe thread, a queued message
    // would never be sent.
    channel.WriteJsonToFile(StartupError(kQueueFailed));
    TRACE_ERROR(kQueueFailed, "Failed to create queue");
    return false;
  }
  if (!channel.StartStdInputThread()) {
    channel.WriteJsonToFile(StartupError(kStdInputThreadFailed));
    TRACE_ERROR(kStdInputThreadFailed, "Failed to start std input thread");
    return false;
  }
  if (!channel.StartPipeThread()) {
    channel.WriteJsonToFile(StartupError(kPipeThreadFailed));
    TRACE_ERROR(kPipeThreadFailed, "Failed to start pipe thread");
    return false;
  }
  StartPackageStepAside(programPath);
  if (!mainWindowCreated) {
    // The pipe thread is running by now, so this error takes the normal way through the queue,
    // unlike the direct writes above.
    channel.WriteResponseToPipe(std::make_unique<Json::Value>(StartupError(kMainWindowFailed)));
    TRACE_ERROR(kMainWindowFailed, "Failed to create main window");
    return false;
  }
  TRACE_FUNCTION("Exit InitInstance.");
  return true;
}

void ZekoTalkWandWebAdapterApp::StartPackageStepAside(const std::string& programPath) {
  if (programPath.empty()) {
    return;
  }
  // The path is captured by value because the thread can go on after this function has returned.
  // The lambda is noexcept, so an exception that got past the boundary inside it would end the
  // process.
  const bool started = packageStepAside.Start([programPath]() noexcept {
    constexpr const char* kBoundary = "the step aside for a package installation must not end the process";
    runtime::ContainExceptions(kBoundary,
                               [&programPath] { packaged::StepAsideForPackage(programPath, ZK_NATIVE_HOST_NAME); });
    return 0u;
  });
  if (!started) {
    // The adapter works on as before; the browser may go on starting it instead of the managed one.
    TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Create package step-aside thread failed.");
  }
}

// The member pointer selects which channel thread to wait for, so both share this loop. A thread
// that has already ended costs no wait and no log line. After about two seconds the function
// returns even if the thread still runs, and the caller is not told.
void ZekoTalkWandWebAdapterApp::WaitForThreadEnd(bool (NativeMessagingChannel::*ended)(std::chrono::milliseconds) const,
                                                 const char* waitingText) {
  // Bounded by ten waits of 200 ms, and over as soon as the thread has ended.
  for (int attempt = 0; attempt < 10 && !(channel.*ended)(std::chrono::milliseconds(0)); ++attempt) {
    TRACE_COMMENT(waitingText);
    (channel.*ended)(std::chrono::milliseconds(200));
  }
}

// The order matters: the controller thread, the updater and the notify window go first, while the
// channel still works, then the pipe thread, and the input thread last. The base class is called
// only after all the waits.
int ZekoTalkWandWebAdapterApp::ExitInstance() {
  TRACE_FUNCTION("ExitInstance");
  controllerThread.Stop();
  // A download is aborted at once; a setup that was started goes on by itself.
  updater.Close(kUpdaterStopBound);
  // The wait applies only to a thread that was really started; if it runs out, the exit goes on
  // and the flag records that the thread was left behind.
  if (packageStepAside.Started() && !packageStepAside.WaitFor(kStepAsideStopBound)) {
    TRACE_COMMENT("The package step-aside thread did not end in time.");
    packageStepAsideAbandoned = true;
  }
  if (notifyWindow) {
    notifyWindow.reset();
    notifyWindowHandle = nullptr;
  }

  TRACE_COMMENT("Stop pipe thread.");
  channel.StopPipeThread();
  WaitForThreadEnd(&NativeMessagingChannel::WaitForPipeThread, "Waiting to stop pipe thread.");

  TRACE_COMMENT("Stop input thread.");
  channel.StopStdInputThread();
  WaitForThreadEnd(&NativeMessagingChannel::WaitForStdInputThread, "Waiting to stop input thread.");

  TRACE_COMMENT("Stopped all threads...");
  const int exitValue = CWinApp::ExitInstance();
  TRACE_FUNCTION("Exit ExitInstance.");
  return exitValue;
}

// Reads the four-part file version of the given program. Every failure returns the all-zero
// version, which callers test with IsZero, so a partly filled result never gets out.
AdapterVersion ZekoTalkWandWebAdapterApp::GetVersion(const std::string& programPath) {
  TRACE_SCOPE("GetVersion");
  constexpr const char16_t* kFunction = u"GetVersion";
  ADAPTER_LOG_TRACE(adapterLogger, kFunction, u"ENTER");
  ADAPTER_LOG_TRACE(adapterLogger, kFunction,
                    u"File path in get version is " + runtime::Utf8ToUtf16Replacing(programPath));
  TRACE_VARIABLE("File path in get version", "%s", programPath.c_str());

  const std::uint32_t size = runtime::GetFileVersionInfoSize(programPath);
  if (size == 0) {
    const auto error = static_cast<std::int32_t>(runtime::GetLastError());
    ADAPTER_REPORT_ERROR_TEXTS(adapterLogger, kFunction, "Error in GetFileVersionInfoSize",
                               u"Error in GetFileVersionInfoSize!", error);
    return {};
  }
  // With nothrow a failed allocation gives null and takes the same zero-version path instead of
  // throwing.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size]);
  if (!block) {
    TRACE_ERROR(0, "malloc failed!");
    return {};
  }
  if (!runtime::GetFileVersionInfo(programPath, size, block.get())) {
    const auto error = static_cast<std::int32_t>(runtime::GetLastError());
    ADAPTER_REPORT_ERROR_TEXTS(adapterLogger, kFunction, "Error in GetFileVersionInfo", u"Error in GetFileVersionInfo!",
                               error);
    return {};
  }
  const void* fixedInfo = nullptr;
  std::uint32_t length = 0;
  // The backslash asks for the root block, the fixed file information. The returned pointer lies
  // inside the block and needs no freeing; the length is checked before the structure is copied.
  if (!runtime::VerQueryValue(block.get(), "\\", &fixedInfo, &length) || length < sizeof(runtime::VS_FIXEDFILEINFO)) {
    const auto error = static_cast<std::int32_t>(runtime::GetLastError());
    ADAPTER_REPORT_ERROR_TEXTS(adapterLogger, kFunction, "Error in VerQueryValue", u"Error in VerQueryValue!", error);
    return {};
  }
  runtime::VS_FIXEDFILEINFO info{};
  // Copied out because the bytes inside the block need not be aligned for the structure.
  std::memcpy(&info, fixedInfo, sizeof info);
  AdapterVersion version;
  // Each 32-bit word packs two parts, the upper 16 bits first: 0x00050002 and 0x000A0003 give
  // 5.2.10.3.
  version.major = static_cast<std::int32_t>(info.dwFileVersionMS >> 16);
  version.minor = static_cast<std::int32_t>(info.dwFileVersionMS & 0xFFFF);
  version.build = static_cast<std::int32_t>(info.dwFileVersionLS >> 16);
  version.patch = static_cast<std::int32_t>(info.dwFileVersionLS & 0xFFFF);
  const std::string text = "Adapter version: " + std::to_string(version.major) + "." + std::to_string(version.minor) +
                           "." + std::to_string(version.build) + "." + std::to_string(version.patch);
  TRACE_COMMENT(text.c_str());
  ADAPTER_LOG_TRACE(adapterLogger, kFunction, u"EXIT");
  return version;
}

// Returns the stored version, or reads it again if the read at startup failed. The result is still
// zero if this read fails too.
AdapterVersion ZekoTalkWandWebAdapterApp::CurrentAdapterVersion() {
  {
    std::lock_guard lock(versionMutex);
    if (!adapterVersion.IsZero()) {
      return adapterVersion;
    }
  }
  // Read without the lock, so other threads are not held up by file access. Two threads may both
  // read here, which is harmless as they read the same program file.
  const AdapterVersion version = GetVersion(runtime::GetModuleFileName());
  std::lock_guard lock(versionMutex);
  if (!version.IsZero()) {
    adapterVersion = version;
  }
  // Returns the stored value rather than the local one, so a version that another thread stored
  // meanwhile is used even if this read failed.
  return adapterVersion;
}

void ZekoTalkWandWebAdapterApp::SetAdapterURL(const std::string& url) {
  std::lock_guard lock(urlMutex);
  adapterURL = url;
}

// Returns a copy made under the lock, so the caller's string stays intact when another thread sets
// a new URL.
std::string ZekoTalkWandWebAdapterApp::AdapterURL() {
  std::lock_guard lock(urlMutex);
  return adapterURL;
}

UpdaterThreadSlot::StartResult ZekoTalkWandWebAdapterApp::StartAutoUpdate() {
  // Each call builds a new manager with the version and deployment mode known now, and hands it to
  // the slot, whose result tells the caller whether a run began.
  auto manager = std::make_shared<AutoUpdateManager>(CurrentAdapterVersion(), centralDeployment, this);
  return updater.Start(std::move(manager), [this] { return AdapterUpdaterThread(this); });
}

// True means the reply was stored and ControllerOpened will send it; false means the controller is
// already open and the caller must send it. A second reply held before the opening replaces the
// first.
bool ZekoTalkWandWebAdapterApp::HoldRegistrationReplyUntilOpen(const Json::Value& reply) {
  std::lock_guard lock(registrationMutex);
  if (controllerOpen) {
    return false;
  }
  pendingRegistrationReply = reply;
  return true;
}

void ZekoTalkWandWebAdapterApp::ControllerOpened() {
  // One lock with HoldRegistrationReplyUntilOpen: a reply is either stored before this flush or
  // sent by the pipe thread itself, never stored after it and lost.
  std::lock_guard lock(registrationMutex);
  controllerOpen = true;
  // The integer 0 stands for "no reply waiting"; a real reply is a JSON object and never matches.
  if (pendingRegistrationReply.isInt() && pendingRegistrationReply.asInt() == 0) {
    return;
  }
  channel.WriteJsonToFile(pendingRegistrationReply);
  ADAPTER_LOG_INFO(adapterLogger, u"GetControlDevice", u"New control device registered");
  // Back to the empty mark, so that a later opening does not send the same reply again.
  pendingRegistrationReply = Json::Value(0);
}

void ZekoTalkWandWebAdapterApp::ControllerClosing() {
  std::lock_guard lock(registrationMutex);
  // From here on, registration replies are held again until the controller next opens.
  controllerOpen = false;
}

void ZekoTalkWandWebAdapterApp::OnSessionChange(std::uint32_t eventCode) {
  enum class Action { None, DeviceAdded, DeviceRemoved };
  struct SessionEvent {
    const char* text;
    Action action;
  };
  // Indexed by the session-change code; 0 and anything past the table are unknown.
  static constexpr SessionEvent kEvents[] = {
      {"Received unknown session event", Action::None},          {"Received WTS_CONSOLE_CONNECT", Action::None},
      {"Received WTS_CONSOLE_DISCONNECT", Action::None},         {"Received WTS_REMOTE_CONNECT", Action::DeviceAdded},
      {"Received WTS_REMOTE_DISCONNECT", Action::DeviceRemoved}, {"Received WTS_SESSION_LOGON", Action::DeviceAdded},
      {"Received WTS_SESSION_LOGOFF", Action::DeviceRemoved},    {"Received WTS_SESSION_LOCK", Action::DeviceRemoved},
      {"Received WTS_SESSION_UNLOCK", Action::DeviceAdded},
  };
  constexpr const char16_t* kFunction = u"OnSessionChange";
  // The table order must follow the codes: 7 is the lock and reports a removal, 8 is the unlock
  // and reports an addition, and 9 falls back to entry 0.
  const SessionEvent& event = eventCode < std::size(kEvents) ? kEvents[eventCode] : kEvents[0];

  ADAPTER_LOG_TRACE(adapterLogger, kFunction, u"ENTER");
  ADAPTER_LOG_INFO(adapterLogger, kFunction, runtime::Utf8ToUtf16Replacing(event.text));
  TRACE_FUNCTION("ZekoTalkWandWebAdapterApp::OnSessionChange");
  TRACE_VARIABLE("WTSSessionEvent", "%s", event.text);
  // Without a controller there is no device to report on, so the event is logged and goes no
  // further.
  if (controller.Empty()) {
    ADAPTER_REPORT_ERROR(adapterLogger, kFunction, "Device not open.", DeviceCommands::kDeviceNotOpen);
    return;
  }
  if (event.action == Action::DeviceAdded) {
    ADAPTER_LOG_INFO(adapterLogger, kFunction, u"Sending OnDeviceAdded");
    events.OnDeviceAdded();
  } else if (event.action == Action::DeviceRemoved) {
    ADAPTER_LOG_INFO(adapterLogger, kFunction, u"Sending OnDeviceRemoved");
    events.OnDeviceRemoved();
  }
  ADAPTER_LOG_TRACE(adapterLogger, kFunction, u"EXIT");
}

void ZekoTalkWandWebAdapterApp::WriteLog(std::int32_t level, const char16_t* module, const char16_t* message,
                                         const char16_t* className, const char16_t* functionName, std::int32_t line) {
  if (!IsValidLogLevel(level)) {
    return;
  }
  // Library threads and adapter threads can log at the same moment; the lock keeps their records
  // from mixing in this path.
  std::lock_guard lock(logMutex);
  adapterLogger.Write(level, module, message, className, functionName, 0, line);
}

void ZekoTalkWandWebAdapterApp::ApplyLogLevel(std::int32_t level) {
  // The level goes on to the controller library only after the adapter's own logger has accepted
  // it.
  if (!adapterLogger.SetLevel(level)) {
    ADAPTER_LOG_WARNING(adapterLogger, u"HandleJsonData", u"Invalid LogLevel parameter was received.");
    return;
  }
  controllerThread.ForwardLogLevel(level);
}

void ZekoTalkWandWebAdapterApp::SendNotification(const char16_t* title, const char16_t* text) {
  // Loaded once, so the check and the message use the same id even if a registration changes it in
  // between.
  const std::uint32_t senderId = registeredSenderId.load();
  if (senderId == protocol::kNoRegisteredSender) {
    return;
  }
  if (!channel.WriteJsonToFile(ZekoTalkWandWebAdapterLogger::BuildNotificationMessage(senderId, title, text))) {
    TRACE_ERROR(0, "ZekoTalkWandWebAdapterLogger::SendNotification() Error while writing JSON to file.");
  }
}

}  // namespace adapter
