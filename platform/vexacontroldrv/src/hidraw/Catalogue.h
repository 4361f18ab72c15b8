#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexa::hidraw {

// The only USB vendor whose devices the backend ever opens.
inline constexpr std::uint16_t kCatalogueVendor = 0x0911;

// A top-level HID application collection, named by its usage page and usage.
struct Collection {
  std::uint16_t usagePage;
  std::uint16_t usage;
  bool operator==(const Collection&) const = default;
};

// The vendor command interface of hand microphones: buttons, LEDs, identification.
inline constexpr Collection kCommandCollection{0xFFA0, 1};
// Generic desktop / joystick: the buttons of gamepad-mode microphones and of foot controls.
inline constexpr Collection kGamepadCollection{0x0001, 0x0004};

enum class Family {
  HandMicrophone,         // command interface only
  GamepadModeMicrophone,  // command interface plus a gamepad interface carrying the buttons
  FootControl,            // gamepad interface only, no output reports
};

struct CatalogueEntry {
  std::uint16_t product;
  Family family;
  std::string_view what;
  std::uint16_t source;  // high word of the button notifications
  std::uint32_t groups;  // connection groups the device counts for
};

// Every device the backend knows, in catalogue order.
std::span<const CatalogueEntry> Catalogue();

// The entry for a USB vendor/product pair; nullptr: not ours, never opened.
const CatalogueEntry* FindInCatalogue(std::uint16_t vendor, std::uint16_t product);

// The collections a family's nodes carry, in the order they are looked for: the first is the one
// that identifies the device and takes the LED commands when there is a command interface.
std::span<const Collection> CollectionsOf(Family family);

// Whether the family's buttons arrive on the gamepad collection rather than the command one.
bool ButtonsOnGamepad(Family family);

}  // namespace vexa::hidraw
