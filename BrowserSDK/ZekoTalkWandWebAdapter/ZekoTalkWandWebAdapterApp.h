#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "ZekoTalkWandWebAdapter/AdapterVersion.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdaterThreadSlot.h"
#include "ZekoTalkWandWebAdapter/ButtonControllerSlot.h"
#include "ZekoTalkWandWebAdapter/ButtonControllerThread.h"
#include "ZekoTalkWandWebAdapter/DeviceCommands.h"
#include "ZekoTalkWandWebAdapter/DeviceEvents.h"
#include "ZekoTalkWandWebAdapter/MainFrame.h"
#include "ZekoTalkWandWebAdapter/NativeMessagingChannel.h"
#include "ZekoTalkWandWebAdapter/NotifyWindow/AdapterNotifyWindow.h"
#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/RequestDispatcher.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterLogger.h"
#include "appframework/WinApp.h"
#include "buttoncontroller/IButtonController.h"
#include "runtime/Thread.h"

namespace adapter {

class AutoUpdateManager;

// The native messaging host: brings up the trace log, the browser channel and its threads, and
// takes them down again in order when the browser closes the port.
class ZekoTalkWandWebAdapterApp : public appframework::CWinApp, public IUpdateHost {
 public:
  ZekoTalkWandWebAdapterApp();
  ~ZekoTalkWandWebAdapterApp() override;

  bool InitInstance() override;
  int ExitInstance() override;

  // The four numbers of the version record of the program at programPath; all zero on failure.
  AdapterVersion GetVersion(const std::string& programPath);
  // The adapter version, read again from the program file while it is still unknown.
  AdapterVersion CurrentAdapterVersion();

  // Lines from other components (the controller library), serialised by logMutex.
  void WriteLog(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
                const char16_t* functionName, std::int32_t line) override;
  void ApplyLogLevel(std::int32_t level);
  void SendNotification(const char16_t* title, const char16_t* text) override;

  bool WriteJsonToFile(const Json::Value& message) { return channel.WriteJsonToFile(message); }
  void WriteResponseToPipe(std::unique_ptr<Json::Value> message) { channel.WriteResponseToPipe(std::move(message)); }

  ILogger& Logger() noexcept { return adapterLogger; }
  std::uint32_t RegisteredSenderId() const noexcept { return registeredSenderId.load(); }
  void SetRegisteredSenderId(std::uint32_t senderId) noexcept { registeredSenderId.store(senderId); }
  void SetAdapterURL(const std::string& url);
  std::string AdapterURL();
  // A new update manager for the adapter URL, run on the updater thread unless a run is still
  // going on or the adapter is closing.
  UpdaterThreadSlot::StartResult StartAutoUpdate();
  std::shared_ptr<AutoUpdateManager> CurrentUpdateManager() const { return updater.Current(); }
  // Keeps the reply as the pending registration reply while the controller is not open (true);
  // false when it is open and the caller sends the reply at once.
  bool HoldRegistrationReplyUntilOpen(const Json::Value& reply);
  // On the controller thread once Open succeeded: sends the held-back registration reply.
  void ControllerOpened();
  // On the controller thread before it closes the controller.
  void ControllerClosing();

  // True when ExitInstance had to leave the controller thread or the updater thread running:
  // they may still use the application.
  bool ThreadsAbandoned() const noexcept {
    return controllerThread.Abandoned() || updater.Abandoned() || packageStepAsideAbandoned;
  }

  DeviceCommands& Commands() noexcept { return commands; }
  DeviceEvents& Events() noexcept { return events; }
  // A session change from the notify window's thread.
  void OnSessionChange(std::uint32_t eventCode);

  // Start-up error codes sent to the browser as {"errorCode": code}.
  static constexpr std::int32_t kQueueFailed = -990;
  static constexpr std::int32_t kStdInputThreadFailed = -988;
  static constexpr std::int32_t kPipeThreadFailed = -989;
  static constexpr std::int32_t kMainWindowFailed = -991;

 private:
  static Json::Value StartupError(std::int32_t code);
  // Starts the thread on which a per-user adapter steps aside for a package installation.
  void StartPackageStepAside(const std::string& programPath);
  void WaitForThreadEnd(bool (NativeMessagingChannel::*ended)(std::chrono::milliseconds) const,
                        const char* waitingText);

  // Created, opened, closed and released by the controller thread; none until then. Every use
  // takes its lock.
  ButtonControllerSlot controller;
  // Read by every thread that sends events or log messages.
  std::atomic<std::uint32_t> registeredSenderId{protocol::kNoRegisteredSender};
  // The controller-open flag and the pending registration reply change together.
  std::mutex registrationMutex;
  bool controllerOpen = false;
  Json::Value pendingRegistrationReply{0};
  std::mutex versionMutex;
  AdapterVersion adapterVersion;
  std::mutex urlMutex;
  std::string adapterURL;
  bool centralDeployment = false;
  std::unique_ptr<AdapterNotifyWindow> notifyWindow;
  runtime::HWND notifyWindowHandle = nullptr;
  // The updater parameters and the updater thread.
  UpdaterThreadSlot updater;
  // Looks once, at start-up, for a package installation to step aside for: beside the frame path,
  // so that no reply waits for it.
  runtime::Thread packageStepAside;
  bool packageStepAsideAbandoned = false;

  ZekoTalkWandWebAdapterLogger adapterLogger;
  std::mutex logMutex;

  // Request queue, JSON reader, standard-input and pipe threads.
  NativeMessagingChannel channel;
  DeviceCommands commands;
  // Keeps the last known device name.
  DeviceEvents events;
  RequestDispatcher dispatcher;
  // Owns the event sink and the controller logger.
  ButtonControllerThread controllerThread;
  std::unique_ptr<MainFrame> mainFrame;
};

}  // namespace adapter
