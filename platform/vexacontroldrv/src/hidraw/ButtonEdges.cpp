#include "hidraw/ButtonEdges.h"

#include <algorithm>

namespace vexa::hidraw {

namespace {

std::vector<ButtonBit> SortedByBit(std::span<const ButtonBit> bits) {
  std::vector<ButtonBit> sorted;
  for (const ButtonBit& b : bits) {
    if (b.bit < 32) {
      sorted.push_back(b);
    }
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const ButtonBit& a, const ButtonBit& b) { return a.bit < b.bit; });
  return sorted;
}

}  // namespace

ButtonEdges::ButtonEdges(std::span<const ButtonBit> buttons)
    : buttons_(SortedByBit(buttons)), allButtons_(buttons_), buttonMask_(MaskOf(buttons_)) {}

void ButtonEdges::SetSlider(std::span<const ButtonBit> slider) {
  slider_ = SortedByBit(slider);
  sliderMask_ = MaskOf(slider_);
  buttons_.clear();
  for (const ButtonBit& b : allButtons_) {
    if ((sliderMask_ & (1U << b.bit)) == 0) {
      buttons_.push_back(b);
    }
  }
  buttonMask_ = MaskOf(buttons_);
}

std::vector<std::uint16_t> ButtonEdges::Feed(std::uint32_t mask) {
  std::vector<std::uint16_t> codes;
  const std::optional<std::uint32_t> before = last_;
  last_ = mask;
  if (!before) {
    return codes;
  }
  const std::uint32_t changed = *before ^ mask;
  if ((changed & buttonMask_) != 0) {
    AddEdges(buttons_, *before, mask, codes);
  } else if ((changed & sliderMask_) != 0) {
    AddEdges(slider_, *before, mask, codes);
  }
  return codes;
}

void ButtonEdges::AddEdges(std::span<const ButtonBit> bits, std::uint32_t before, std::uint32_t now,
                           std::vector<std::uint16_t>& codes) {
  for (const ButtonBit& b : bits) {
    const std::uint32_t bit = 1U << b.bit;
    if ((before & bit) != 0 && (now & bit) == 0) {
      codes.push_back(b.released);
    }
  }
  for (const ButtonBit& b : bits) {
    const std::uint32_t bit = 1U << b.bit;
    if ((before & bit) == 0 && (now & bit) != 0) {
      codes.push_back(b.pressed);
    }
  }
}

std::uint32_t ButtonEdges::MaskOf(std::span<const ButtonBit> bits) {
  std::uint32_t mask = 0;
  for (const ButtonBit& b : bits) {
    mask |= 1U << b.bit;
  }
  return mask;
}

}  // namespace vexa::hidraw
