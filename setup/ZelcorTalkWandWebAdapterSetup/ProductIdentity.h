#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The names the browsers know the adapter and its extensions by, set at build time.
class ProductIdentity {
 public:
  static std::string_view NativeHostName() noexcept;
  static std::string_view HostDescription() noexcept;
  // "chrome-extension://<id>/" of the production, the two further and the alpha extension.
  static std::vector<std::string> AllowedOrigins();
  // "<id>;<update URL>" of the production extension, or of the alpha extension.
  static std::string ForceInstallEntry(bool alpha);
  // The Firefox add-on allowed to start the adapter, and where Firefox's policy fetches it from.
  static std::string_view FirefoxAddonId() noexcept;
  static std::string_view FirefoxAddonInstallUrl() noexcept;
  // "allowed_extensions" of Firefox's host manifest.
  static std::vector<std::string> AllowedAddons();
};

}  // namespace setup
