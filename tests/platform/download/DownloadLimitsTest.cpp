#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "download/UrlDownload.h"

namespace {

constexpr const char* kStall = "ZELCOR_UPDATE_STALL_SECONDS";
constexpr const char* kMaxBytes = "ZELCOR_UPDATE_MAX_DOWNLOAD_BYTES";
constexpr const char* kDeadline = "ZELCOR_UPDATE_DOWNLOAD_DEADLINE_SECONDS";

struct LimitsCase {
  std::optional<std::string> value;
  std::optional<std::uint64_t> expected;  // nullopt: the default stays
};
void PrintTo(const LimitsCase& c, std::ostream* out) {
  *out << (c.value ? '"' + *c.value + '"' : std::string("unset"));
}

class DownloadLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(DownloadLimitsTest, TakesOnlyPositiveDecimalNumbers) {
  const download::DownloadLimits defaults;
  ASSERT_EQ(defaults.deadline, std::chrono::minutes(15));
  const LimitsCase& c = GetParam();
  {
    const testsupport::ScopedEnvironment stall(kStall, c.value ? c.value->c_str() : nullptr);
    const testsupport::ScopedEnvironment unsetBytes(kMaxBytes, nullptr);
    const testsupport::ScopedEnvironment unsetDeadline(kDeadline, nullptr);
    const auto limits = download::DownloadLimits::FromEnvironment();
    EXPECT_EQ(limits.stallTime.count(), c.expected ? static_cast<long>(*c.expected) : defaults.stallTime.count());
    EXPECT_EQ(limits.maxBytes, defaults.maxBytes);
    EXPECT_EQ(limits.deadline, defaults.deadline);
    EXPECT_EQ(limits.progressInterval, defaults.progressInterval);
  }
  {
    const testsupport::ScopedEnvironment bytes(kMaxBytes, c.value ? c.value->c_str() : nullptr);
    const testsupport::ScopedEnvironment unsetStall(kStall, nullptr);
    const testsupport::ScopedEnvironment unsetDeadline(kDeadline, nullptr);
    const auto limits = download::DownloadLimits::FromEnvironment();
    EXPECT_EQ(limits.maxBytes, c.expected.value_or(defaults.maxBytes));
    EXPECT_EQ(limits.stallTime, defaults.stallTime);
  }
  {
    const testsupport::ScopedEnvironment deadline(kDeadline, c.value ? c.value->c_str() : nullptr);
    const testsupport::ScopedEnvironment unsetStall(kStall, nullptr);
    const auto limits = download::DownloadLimits::FromEnvironment();
    EXPECT_EQ(limits.deadline.count(), c.expected ? static_cast<long>(*c.expected) : defaults.deadline.count());
    EXPECT_EQ(limits.stallTime, defaults.stallTime);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, DownloadLimitsTest,
                         ::testing::Values(LimitsCase{std::nullopt, std::nullopt}, LimitsCase{"5", 5},
                                           LimitsCase{"0042", 42}, LimitsCase{"1048576", 1048576},
                                           LimitsCase{"", std::nullopt}, LimitsCase{"0", std::nullopt},
                                           LimitsCase{"-5", std::nullopt}, LimitsCase{"+5", std::nullopt},
                                           LimitsCase{" 5", std::nullopt}, LimitsCase{"5s", std::nullopt},
                                           LimitsCase{"1e6", std::nullopt}, LimitsCase{"0x10", std::nullopt},
                                           LimitsCase{"99999999999999999999999", std::nullopt}));

}  // namespace
