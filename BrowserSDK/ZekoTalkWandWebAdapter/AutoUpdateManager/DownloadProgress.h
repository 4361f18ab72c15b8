#pragma once

#include <cstdint>

#include "download/UrlDownload.h"

namespace adapter {

class IUpdateHost;

// The status callback of one package download: every progress report becomes an Info line.
class DownloadProgress final : public download::IBindStatusCallback {
 public:
  explicit DownloadProgress(IUpdateHost* application) noexcept : app(application) {}

  // "Downloading <progress> of <maximum>[ <status text>]"; never aborts the download.
  std::int32_t OnProgress(std::uint32_t progress, std::uint32_t progressMax, std::uint32_t statusCode,
                          const char* statusText) override;

 private:
  IUpdateHost* app;
};

}  // namespace adapter
