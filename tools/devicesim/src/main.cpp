// zelcor-devicesim: the simulated control device that the control driver talks to, and the
// command line that drives a running one. See UsageText() and the README's "Device simulator".

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <json/writer.h>

#include "CommandLine.h"
#include "HidrawServedDevice.h"
#include "SimulatedDevice.h"
#include "SimulatorServer.h"
#include "devicesim/DeviceSimulatorClient.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSimulator = 3;

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // one line per change, also when stdout is a file or a pipe
}

std::string Styled(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

int Serve(const devicesim::Invocation& invocation) {
  devicesim::SimulatorServer server(invocation.socketPath);
  std::unique_ptr<devicesim::SimulatedDevice> wireDevice;
  std::unique_ptr<devicesim::HidrawServedDevice> hidrawDevice;
  std::function<Json::Value(const Json::Value&)> control;
  devicesim::HidrawDeviceModel hidrawModel;
  if (invocation.hidrawRoot.empty()) {
    wireDevice = std::make_unique<devicesim::SimulatedDevice>(
        invocation.device, invocation.plugged, invocation.configuration,
        devicesim::SimulatedDevice::Outputs{[&server](const Json::Value& event) { server.Broadcast(event); },
                                            PrintLine});
    server.SetDevice(wireDevice.get());
    control = [&wireDevice](const Json::Value& request) { return wireDevice->ControlRequest(request); };
  } else {
    std::string problem;
    hidrawModel.gamepadReportId = invocation.gamepadReportId;
    if (!devicesim::ApplyToHidrawModel(invocation.givenDevice, hidrawModel, problem)) {
      std::cerr << "zelcor-devicesim: " << problem << '\n';
      return kExitUsage;
    }
  }
  std::string error;
  if (!server.Listen(error)) {
    std::cerr << "zelcor-devicesim: " << error << '\n';
    return kExitRefused;
  }
  PrintLine("listening at " + invocation.socketPath);
  if (wireDevice) {
    PrintLine(invocation.plugged ? "plugged " + devicesim::Describe(invocation.device) : "no device plugged in");
  } else {
    hidrawDevice = std::make_unique<devicesim::HidrawServedDevice>(invocation.hidrawRoot, hidrawModel, PrintLine);
    server.SetDevice(hidrawDevice.get());
    control = [&hidrawDevice](const Json::Value& request) { return hidrawDevice->ControlRequest(request); };
    PrintLine("hidraw tree at " + invocation.hidrawRoot + " (drivers on the socket see no device)");
    if (!invocation.plugged) {
      PrintLine("no device plugged in");
    } else if (!hidrawDevice->Plug(invocation.accessible)) {
      return kExitRefused;
    }
  }
  const bool interactive = invocation.input == devicesim::StandardInput::On ||
                           (invocation.input == devicesim::StandardInput::Auto && ::isatty(STDIN_FILENO) == 1);
  devicesim::SimulatorServer::InputHandler input;
  if (interactive) {
    PrintLine("type commands (help lists them)");
    input = [&control](const std::string& line) {
      const auto words = devicesim::SplitWords(line);
      if (words.empty()) {
        return;
      }
      if (words[0] == "help") {
        std::fputs(devicesim::UsageText().c_str(), stdout);
        std::fflush(stdout);
        return;
      }
      std::string problem;
      const auto requests = devicesim::ParseControlCommand(words, problem);
      if (!requests) {
        std::cerr << "error: " << problem << '\n';
        return;
      }
      for (const Json::Value& request : *requests) {
        const Json::Value reply = control(request);
        if (!reply.get("ok", false).asBool()) {
          std::cerr << "error: " << reply.get("error", "").asString() << '\n';
          return;
        }
        if (reply.isMember("state")) {
          PrintLine(Styled(reply["state"]));
        }
      }
    };
  }
  return server.Run(input);
}

int Control(const devicesim::Invocation& invocation) {
  devicesim::DeviceSimulatorClient client(invocation.socketPath);
  if (!client.Connect()) {
    std::cerr << "zelcor-devicesim: " << client.LastError() << '\n';
    return kExitNoSimulator;
  }
  for (const Json::Value& request : invocation.requests) {
    const auto reply = client.Send(request);
    if (!reply) {
      std::cerr << "zelcor-devicesim: " << client.LastError() << '\n';
      return kExitRefused;
    }
    if (reply->isMember("state")) {
      std::cout << Styled((*reply)["state"]) << std::endl;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string error;
    const auto invocation = devicesim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!invocation) {
      std::cerr << "zelcor-devicesim: " << error << " (zelcor-devicesim help lists the commands)\n";
      return kExitUsage;
    }
    switch (invocation->kind) {
      case devicesim::Invocation::Kind::Help:
        std::cout << devicesim::UsageText();
        return 0;
      case devicesim::Invocation::Kind::Wait: {
        devicesim::DeviceSimulatorClient client(invocation->socketPath);
        if (!client.WaitForSimulator(invocation->timeout)) {
          std::cerr << "zelcor-devicesim: " << client.LastError() << '\n';
          return kExitNoSimulator;
        }
        return 0;
      }
      case devicesim::Invocation::Kind::Control:
        return Control(*invocation);
      case devicesim::Invocation::Kind::Serve:
        return Serve(*invocation);
    }
  } catch (const std::exception& exception) {
    std::cerr << "zelcor-devicesim: " << exception.what() << '\n';
  }
  return kExitRefused;
}
