#include "hidraw/SysfsDiscovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "runtime/FileDescriptor.h"

namespace vexa::hidraw {

namespace {

// The kernel writes a uevent of at most 2 KiB and a text attribute of at most a page; anything
// longer is not sysfs and is left unread.
constexpr std::size_t kAttributeLimit = 4096;
// HID_MAX_DESCRIPTOR_SIZE.
constexpr std::size_t kDescriptorLimit = 4096;
// More hidraw nodes than any machine has; a hostile class folder cannot make a scan unbounded.
constexpr std::size_t kMostNodes = 1024;
// From the HID folder, the USB device is two levels up (interface, device); allow hubs' odd
// layouts some room, but never walk far.
constexpr int kMostLevelsUp = 4;
constexpr std::uint16_t kUsbBus = 0x0003;

constexpr std::string_view kNodePrefix = "hidraw";

bool IsDecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t mostDigits) {
  if (text.empty() || text.size() > mostDigits) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

std::optional<std::uint16_t> ParseHex16(std::string_view text, std::size_t mostDigits) {
  const auto value = ParseHex(text, mostDigits);
  if (!value || *value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*value);
}

// Text the kernel would print: no control characters (a line end would forge a uevent line, and
// what sysfs says is shown to people).
bool IsPlainText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::string_view WithoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return text;
}

// The whole content of a regular file in folder, if it has at most limit bytes. A link, a fifo or
// a device in its place is not an attribute: it is neither followed nor read.
std::optional<std::string> ReadAttribute(const std::string& folder, const char* name, std::size_t limit) {
  const std::string path = folder + "/" + name;
  runtime::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // One byte more than allowed tells a file that is too long from one that just fits.
  std::string content(limit + 1, '\0');
  const ssize_t got = runtime::ReadFully(fd.Get(), content.data(), content.size());
  if (got < 0 || static_cast<std::size_t>(got) > limit) {
    return std::nullopt;
  }
  content.resize(static_cast<std::size_t>(got));
  return content;
}

std::optional<std::string> ReadTextAttribute(const std::string& folder, const char* name) {
  const auto content = ReadAttribute(folder, name, kAttributeLimit);
  if (!content) {
    return std::nullopt;
  }
  const std::string_view text = WithoutLineEnd(*content);
  if (text.empty() || !IsPlainText(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

bool HasRegularFile(const std::string& folder, const char* name) {
  struct stat status {};
  return ::lstat((folder + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::nullopt;
  }
  return std::string(resolved.get());
}

std::string ParentOf(const std::string& folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}

// HID_ID=BBBB:VVVVVVVV:PPPPPPPP, as hid_uevent prints it. All three or none.
void ReadHidId(std::string_view value, HidrawNodeInfo& info) {
  const auto first = value.find(':');
  const auto second = first == std::string_view::npos ? first : value.find(':', first + 1);
  if (second == std::string_view::npos) {
    return;
  }
  const auto bus = ParseHex16(value.substr(0, first), 8);
  const auto vendor = ParseHex16(value.substr(first + 1, second - first - 1), 8);
  const auto product = ParseHex16(value.substr(second + 1), 8);
  if (bus && vendor && product) {
    info.bus = *bus;
    info.vendor = *vendor;
    info.product = *product;
  }
}

// Reads the HID device's uevent; returns its HID_UNIQ (the serial fallback).
std::string ReadHidUevent(const std::string& hidFolder, HidrawNodeInfo& info) {
  std::string uniq;
  const auto uevent = ReadAttribute(hidFolder, "uevent", kAttributeLimit);
  if (!uevent) {
    return uniq;
  }
  std::string_view rest = *uevent;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !IsPlainText(line)) {
      continue;
    }
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "HID_ID") {
      ReadHidId(value, info);
    } else if (key == "HID_NAME") {
      info.hidName = std::string(value);
    } else if (key == "HID_UNIQ") {
      uniq = std::string(value);
    }
  }
  return uniq;
}

// The USB device above a HID folder: the first folder upwards that has idVendor, not leaving
// sys/devices.
std::optional<std::string> FindUsbDevice(const std::string& hidFolder, const std::string& devicesFolder) {
  std::string folder = hidFolder;
  for (int level = 0; level < kMostLevelsUp; ++level) {
    folder = ParentOf(folder);
    if (!folder.starts_with(devicesFolder + "/")) {
      return std::nullopt;
    }
    if (HasRegularFile(folder, "idVendor")) {
      return folder;
    }
  }
  return std::nullopt;
}

std::optional<unsigned long> NodeNumber(std::string_view name) {
  const std::string_view digits = name.substr(kNodePrefix.size());
  // Nine digits cannot overflow; no node has more.
  if (digits.size() > 9) {
    return std::nullopt;
  }
  return std::stoul(std::string(digits));
}

struct FolderCloser {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

}  // namespace

bool IsHidrawNodeName(const std::string& name) {
  return name.starts_with(kNodePrefix) && IsDecimal(std::string_view(name).substr(kNodePrefix.size()));
}

std::optional<HidrawNodeInfo> ReadHidrawNode(const std::string& root, const std::string& name) {
  // The name becomes a path: nothing but a node name may get that far.
  if (!IsHidrawNodeName(name)) {
    return std::nullopt;
  }
  try {
    const auto devicesFolder = RealPath(root + "/sys/devices");
    // realpath fails with ELOOP on a link cycle rather than going round it.
    const auto hidFolder = RealPath(root + "/sys/class/hidraw/" + name + "/device");
    if (!devicesFolder || !hidFolder || !hidFolder->starts_with(*devicesFolder + "/")) {
      return std::nullopt;
    }
    HidrawNodeInfo info;
    info.name = name;
    info.node = root + "/dev/" + name;
    info.hidFolder = *hidFolder;
    const std::string uniq = ReadHidUevent(*hidFolder, info);
    if (const auto descriptor = ReadAttribute(*hidFolder, "report_descriptor", kDescriptorLimit)) {
      info.reportDescriptor.assign(descriptor->begin(), descriptor->end());
    }
    // Only a USB HID device has its USB device above it; a Bluetooth one may sit under a USB
    // adapter, whose ids are not its own.
    if (info.bus == kUsbBus) {
      if (const auto usbDevice = FindUsbDevice(*hidFolder, *devicesFolder)) {
        info.usbDevice = *usbDevice;
        if (const auto bcd = ReadTextAttribute(*usbDevice, "bcdDevice")) {
          info.bcdDevice = ParseHex16(*bcd, 4).value_or(0);
        }
        info.serial = ReadTextAttribute(*usbDevice, "serial").value_or("");
      }
    }
    if (info.serial.empty()) {
      info.serial = uniq;
    }
    return info;
  } catch (const std::exception&) {  // out of memory: as if the node were not there
    return std::nullopt;
  }
}

std::vector<HidrawNodeInfo> ScanHidrawNodes(const std::string& root) {
  std::vector<HidrawNodeInfo> nodes;
  try {
    std::vector<std::pair<unsigned long, std::string>> names;
    const std::string classFolder = root + "/sys/class/hidraw";
    const std::unique_ptr<DIR, FolderCloser> folder(::opendir(classFolder.c_str()));
    if (!folder) {
      return nodes;
    }
    for (std::size_t seen = 0; seen < kMostNodes; ++seen) {
      const dirent* entry = ::readdir(folder.get());
      if (entry == nullptr) {
        break;
      }
      const std::string name = entry->d_name;
      if (!IsHidrawNodeName(name)) {
        continue;
      }
      if (const auto number = NodeNumber(name)) {
        names.emplace_back(*number, name);
      }
    }
    std::sort(names.begin(), names.end());
    for (const auto& [number, name] : names) {
      if (auto info = ReadHidrawNode(root, name)) {
        nodes.push_back(std::move(*info));
      }
    }
  } catch (const std::exception&) {  // out of memory: what was read so far
  }
  return nodes;
}

}  // namespace vexa::hidraw
