#pragma once

#include <cstdint>
#include <string_view>

namespace setup {

// Ids of the setup texts of the string table, in every language of SetupTextTable.
inline constexpr std::uint32_t kTextOk = 9001;
inline constexpr std::uint32_t kTextInstalling = 9002;
inline constexpr std::uint32_t kTextUpgrading = 9003;
inline constexpr std::uint32_t kTextFolderNotCreated = 9004;
inline constexpr std::uint32_t kTextVersionNotFound = 9005;
inline constexpr std::uint32_t kTextPreparingFailed = 9006;
inline constexpr std::uint32_t kTextInstallationFailed = 9007;
inline constexpr std::uint32_t kTextError = 9010;
inline constexpr std::uint32_t kTextUninstalling = 9011;
inline constexpr std::uint32_t kTextUpgraded = 9012;
inline constexpr std::uint32_t kTextInstalled = 9013;
inline constexpr std::uint32_t kTextUninstalled = 9014;
inline constexpr std::uint32_t kTextRegistryCleanupFailed = 9015;
inline constexpr std::uint32_t kTextUninstallAdapterFailed = 9016;
inline constexpr std::uint32_t kTextUninstallExtensionFailed = 9017;
inline constexpr std::uint32_t kTextPackageDamaged = 9018;
// Followed by a blank and the command that installs the version folder's device rule; the command
// itself is never translated.
inline constexpr std::uint32_t kTextDeviceRuleHint = 9019;
// What a sandboxed browser found can do with the adapter. In 9022 and 9023 "{browser}" stands
// for the browser's name, which is never translated.
inline constexpr std::uint32_t kTextFirefoxSnapAsks = 9020;
inline constexpr std::uint32_t kTextFirefoxFlatpakPortal = 9021;
inline constexpr std::uint32_t kTextSnapCannotStart = 9022;
inline constexpr std::uint32_t kTextFlatpakCannotStart = 9023;
// Said once after 9022 or 9023 when no Chromium-family browser of the distribution was found.
inline constexpr std::uint32_t kTextUseNativeChromium = 9024;
// Why an install or uninstall for all users is refused where a system package owns the machine's
// installation; the package manager's name stays as it is in every language.
inline constexpr std::uint32_t kTextPackageOwnsInstallation = 9025;

// The two texts outside the string table, in English in every language.
inline constexpr std::string_view kTextAdminAccount = "Please run the setup using an admin account.";
inline constexpr std::string_view kTextInstallPathFailed = "Failed to create installation path.";

}  // namespace setup
