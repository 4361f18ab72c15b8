#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"

#if !defined(ZK_NATIVE_HOST_NAME) || !defined(ZK_EXTENSION_ID_PRODUCTION) || !defined(ZK_EXTENSION_ID_2) || \
    !defined(ZK_EXTENSION_ID_3) || !defined(ZK_EXTENSION_ID_ALPHA) || !defined(ZK_EXTENSION_UPDATE_URL)
#error "the host name, the four extension ids and the update URL come from the build"
#endif
#if !defined(ZK_FIREFOX_ADDON_ID) || !defined(ZK_FIREFOX_ADDON_INSTALL_URL)
#error "the Firefox add-on id and its install URL come from the build"
#endif

namespace setup {

namespace {

std::string Origin(std::string_view id) {
  return "chrome-extension://" + std::string(id) + "/";
}

}  // namespace

std::string_view ProductIdentity::NativeHostName() noexcept {
  return ZK_NATIVE_HOST_NAME;
}

std::string_view ProductIdentity::HostDescription() noexcept {
  return "Zelcor TalkWand Web Adapter API";
}

std::vector<std::string> ProductIdentity::AllowedOrigins() {
  return {Origin(ZK_EXTENSION_ID_PRODUCTION), Origin(ZK_EXTENSION_ID_2), Origin(ZK_EXTENSION_ID_3),
          Origin(ZK_EXTENSION_ID_ALPHA)};
}

std::string ProductIdentity::ForceInstallEntry(bool alpha) {
  return std::string(alpha ? ZK_EXTENSION_ID_ALPHA : ZK_EXTENSION_ID_PRODUCTION) + ";" + ZK_EXTENSION_UPDATE_URL;
}

std::string_view ProductIdentity::FirefoxAddonId() noexcept {
  return ZK_FIREFOX_ADDON_ID;
}

std::string_view ProductIdentity::FirefoxAddonInstallUrl() noexcept {
  return ZK_FIREFOX_ADDON_INSTALL_URL;
}

std::vector<std::string> ProductIdentity::AllowedAddons() {
  return {ZK_FIREFOX_ADDON_ID};
}

}  // namespace setup
