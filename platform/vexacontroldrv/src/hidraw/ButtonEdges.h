#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexa::hidraw {

// One bit of a device's state mask and the 0x700 codes of its press and release.
struct ButtonBit {
  std::uint8_t bit;  // 0-31
  std::uint16_t pressed;
  std::uint16_t released;
};

// Turns the successive state masks of one device into 0x700 button codes. Devices report what is
// held now, not what changed, so the codes are the edges between two masks.
//
// - The first mask after attaching (or after Reset) is the baseline: it gives no codes, since what
//   is held at attach was pressed before anyone listened.
// - Several changes in one mask come out releases first, then presses, each in ascending bit
//   order, so that a quick release-and-press never looks like two buttons held at once.
// - Bits of the mask that no entry names (scan flags, unused bits) are ignored.
// - Slide-switch models: the slider's position is a bit that stays set. When only slider bits
//   change the slider is reported (the old position released, the new one pressed); when button
//   bits change as well, only the buttons are, and the slider's new position is taken over silently.
class ButtonEdges {
 public:
  explicit ButtonEdges(std::span<const ButtonBit> buttons);

  // The slider positions of the model, once identification tells it. Their bits stop being
  // buttons; an empty table makes every mapped bit a button again. The baseline is kept.
  void SetSlider(std::span<const ButtonBit> slider);

  // The codes for the next state mask, in the order above.
  std::vector<std::uint16_t> Feed(std::uint32_t mask);

  // Forgets the last mask: the next one is a baseline again.
  void Reset() { last_.reset(); }

 private:
  static void AddEdges(std::span<const ButtonBit> bits, std::uint32_t before, std::uint32_t now,
                       std::vector<std::uint16_t>& codes);
  static std::uint32_t MaskOf(std::span<const ButtonBit> bits);

  std::vector<ButtonBit> buttons_;  // the mapped bits that are buttons, by ascending bit
  std::vector<ButtonBit> allButtons_;
  std::vector<ButtonBit> slider_;
  std::uint32_t buttonMask_ = 0;
  std::uint32_t sliderMask_ = 0;
  std::optional<std::uint32_t> last_;
};

}  // namespace vexa::hidraw
