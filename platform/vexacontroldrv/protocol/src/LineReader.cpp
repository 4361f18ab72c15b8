#include "devicesim_protocol/LineReader.h"

#include <algorithm>

namespace devicesim {

void LineReader::Feed(const char* data, std::size_t size, std::vector<std::string>& lines) {
  const char* const end = data + size;
  while (data != end) {
    const char* newline = std::find(data, end, '\n');
    if (!discarding_) {
      const auto piece = static_cast<std::size_t>(newline - data);
      if (partial_.size() + piece > maxLineBytes_) {
        partial_.clear();
        discarding_ = true;
      } else {
        partial_.append(data, piece);
      }
    }
    if (newline == end) {
      return;
    }
    if (!discarding_) {
      if (!partial_.empty() && partial_.back() == '\r') {
        partial_.pop_back();
      }
      lines.push_back(std::move(partial_));
    }
    partial_.clear();
    discarding_ = false;
    data = newline + 1;
  }
}

void LineReader::Reset() {
  partial_.clear();
  discarding_ = false;
}

}  // namespace devicesim
