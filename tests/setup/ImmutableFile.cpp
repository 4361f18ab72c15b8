#include "ImmutableFile.h"

#include <utility>

#include "ScratchMachine.h"

namespace setuptest {

ImmutableFile::ImmutableFile(std::filesystem::path file) : file_(std::move(file)) {
  valid_ = SetFlag(true);
}

ImmutableFile::~ImmutableFile() {
  if (valid_) SetFlag(false);
}

bool ImmutableFile::SetFlag(bool on) const {
  return testsupport::SetImmutable(file_, on);
}

}  // namespace setuptest
