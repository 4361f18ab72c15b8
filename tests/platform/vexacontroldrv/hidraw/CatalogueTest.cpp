// The catalogue decides which USB devices the backend may open and how it treats them.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "hidraw/Catalogue.h"

namespace {

using vexa::hidraw::Catalogue;
using vexa::hidraw::CatalogueEntry;
using vexa::hidraw::CollectionsOf;
using vexa::hidraw::Family;
using vexa::hidraw::FindInCatalogue;
using vexa::hidraw::kCatalogueVendor;
using vexa::hidraw::kCommandCollection;
using vexa::hidraw::kGamepadCollection;

TEST(CatalogueTest, FindsEveryKnownProductWithItsFamilySourceAndGroups) {
  struct Case {
    std::uint16_t product;
    Family family;
    std::uint16_t source;
    std::uint32_t groups;
  };
  const Case cases[] = {
      {0x0C1C, Family::HandMicrophone, 1, 0x1}, {0x0C1D, Family::HandMicrophone, 1, 0x1},
      {0x0C1E, Family::HandMicrophone, 1, 0x1}, {0x0FA0, Family::GamepadModeMicrophone, 1, 0x1},
      {0x1844, Family::FootControl, 2, 0x2},    {0x091A, Family::FootControl, 2, 0x2},
  };
  for (const Case& c : cases) {
    const CatalogueEntry* entry = FindInCatalogue(kCatalogueVendor, c.product);
    ASSERT_NE(entry, nullptr) << std::hex << c.product;
    EXPECT_EQ(entry->product, c.product);
    EXPECT_EQ(entry->family, c.family) << std::hex << c.product;
    EXPECT_EQ(entry->source, c.source) << std::hex << c.product;
    EXPECT_EQ(entry->groups, c.groups) << std::hex << c.product;
    EXPECT_FALSE(entry->what.empty());
  }
  EXPECT_EQ(Catalogue().size(), std::size(cases));
}

TEST(CatalogueTest, OpensNothingOfAnotherVendorOrAnUnknownProduct) {
  struct Case {
    std::uint16_t vendor;
    std::uint16_t product;
  };
  const Case cases[] = {
      {0x0912, 0x0C1C},            // right product, other vendor
      {0x0000, 0x0C1C},            // no vendor
      {kCatalogueVendor, 0x0000},  // no product
      {kCatalogueVendor, 0x0C1F},  // a neighbour of a known id
      {kCatalogueVendor, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindInCatalogue(c.vendor, c.product), nullptr) << std::hex << c.vendor << ":" << c.product;
  }
}

TEST(CatalogueTest, ProductIdsAreUnique) {
  std::set<std::uint16_t> seen;
  for (const CatalogueEntry& entry : Catalogue()) {
    EXPECT_TRUE(seen.insert(entry.product).second) << std::hex << entry.product;
  }
}

TEST(CatalogueTest, EachFamilyUsesItsCollections) {
  using C = vexa::hidraw::Collection;
  const auto list = [](Family f) {
    auto span = CollectionsOf(f);
    return std::vector<C>(span.begin(), span.end());
  };
  EXPECT_EQ(list(Family::HandMicrophone), std::vector<C>{kCommandCollection});
  EXPECT_EQ(list(Family::GamepadModeMicrophone), (std::vector<C>{kCommandCollection, kGamepadCollection}));
  EXPECT_EQ(list(Family::FootControl), std::vector<C>{kGamepadCollection});
  EXPECT_EQ(kCommandCollection, (C{0xFFA0, 1}));
  EXPECT_EQ(kGamepadCollection, (C{0x0001, 0x0004}));
  EXPECT_FALSE(vexa::hidraw::ButtonsOnGamepad(Family::HandMicrophone));
  EXPECT_TRUE(vexa::hidraw::ButtonsOnGamepad(Family::GamepadModeMicrophone));
  EXPECT_TRUE(vexa::hidraw::ButtonsOnGamepad(Family::FootControl));
}

}  // namespace
