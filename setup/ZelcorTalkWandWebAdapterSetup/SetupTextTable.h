#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace setup {

// The ids of the setup texts in the order of each language's texts below.
// Sized by its list, so that a text added is one more id here and one more line in each language.
inline constexpr auto kSetupTextIds = std::to_array<std::uint32_t>({
    9001, 9002, 9003, 9004, 9005, 9006, 9007, 9010, 9011, 9012, 9013, 9014,
    9015, 9016, 9017, 9018, 9019, 9020, 9021, 9022, 9023, 9024, 9025,
});

// The setup texts of one language (a Windows language id), UTF-8, in the order of kSetupTextIds.
struct SetupTextLanguage {
  std::uint16_t language;
  std::array<std::string_view, kSetupTextIds.size()> texts;
};

// Product data: the setup texts in every language the setup speaks, by ascending language id.
extern const std::array<SetupTextLanguage, 15> kSetupTextTable;

}  // namespace setup
