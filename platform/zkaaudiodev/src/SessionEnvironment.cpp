#include "SessionEnvironment.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace zka {
namespace {

// A variable counts only with a value: an exported empty variable marks nothing.
std::optional<std::string_view> Value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string_view(value);
}

bool AnyVariableStartingWith(std::string_view prefix) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == text.size() - 1) {
      continue;
    }
    if (text.substr(0, equals).starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// SESSIONNAME is written in either case by the tools that set it ("ICA-tcp#0", "RDP-Tcp#3").
bool StartsWithIgnoringCase(std::string_view text, std::string_view upperPrefix) {
  if (text.size() < upperPrefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
    if (AsciiUpper(text[i]) != upperPrefix[i]) {
      return false;
    }
  }
  return true;
}

std::string FirstValue(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = Value(name)) {
      return std::string(*value);
    }
  }
  return {};
}

std::uint8_t ReadMarkers() {
  const std::string_view sessionName = Value("SESSIONNAME").value_or(std::string_view{});
  std::uint8_t markers = 0;
  if (Value("CITRIX_SESSION_ID") || AnyVariableStartingWith("CTX_") || StartsWithIgnoringCase(sessionName, "ICA")) {
    markers |= kCitrixMarker;
  }
  if (Value("XRDP_SESSION") || StartsWithIgnoringCase(sessionName, "RDP-")) {
    markers |= kRdsMarker;
  }
  if (AnyVariableStartingWith("ViewClient_") || AnyVariableStartingWith("VMWARE_VIEW_")) {
    markers |= kVMwareMarker;
  }
  return markers;
}

}  // namespace

SessionInfo ReadSessionEnvironment() {
  SessionInfo session;
  session.markers = ReadMarkers();
  std::int32_t remote = kEnvironmentLocal;
  std::string client;
  switch (session.markers) {
    case 0:
      return session;
    case kCitrixMarker:
      remote = kEnvironmentCitrix;
      client = FirstValue({"CTX_CLIENTNAME", "CLIENTNAME"});
      break;
    case kRdsMarker:
      remote = kEnvironmentRds;
      client = FirstValue({"CLIENTNAME"});
      break;
    case kVMwareMarker:
      remote = kEnvironmentVMware;
      client = FirstValue({"ViewClient_Machine_Name"});
      break;
    default:
      // Marks of two remote kinds at once: no way to tell which client is ours.
      session.environment = kEnvironmentInvalid;
      return session;
  }
  if (client.empty()) {
    // A remote session that names no client cannot say whose hardware is attached.
    session.environment = kEnvironmentInvalid;
    return session;
  }
  session.environment = remote;
  session.sessionKind = remote == kEnvironmentVMware ? kSessionKindVMware : kSessionKindOther;
  session.remoteClientName = std::move(client);
  return session;
}

std::string HostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size()) != 0) {
    return {};
  }
  name.back() = '\0';  // gethostname does not terminate a truncated name
  return std::string(name.data());
}

std::string ClientIdentity(const SessionInfo& session) {
  if (!session.remoteClientName.empty()) {
    return session.remoteClientName;
  }
  return HostName();
}

const char* EnvironmentWord(std::int32_t environment) {
  switch (environment) {
    case kEnvironmentLocal:
      return "Local";
    case kEnvironmentCitrix:
      return "Citrix";
    case kEnvironmentRds:
      return "RDS";
    case kEnvironmentVMware:
      return "VMware";
    default:
      return "Invalid";
  }
}

std::string MarkerList(std::uint8_t markers) {
  std::string list;
  const auto add = [&list](const char* word) {
    if (!list.empty()) {
      list += ", ";
    }
    list += word;
  };
  if ((markers & kCitrixMarker) != 0) add("Citrix");
  if ((markers & kRdsMarker) != 0) add("RDS");
  if ((markers & kVMwareMarker) != 0) add("VMware");
  return list.empty() ? "none" : list;
}

}  // namespace zka
