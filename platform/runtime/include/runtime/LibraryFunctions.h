#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/SharedLibrary.h"

namespace runtime {

// The table of functions a layer calls in a library it opens while the program runs: the library
// opened, every function looked up and the library set up once, on whichever thread asks first.
// Either all of that succeeds or the library is refused as a whole, with the reason kept.
// Table may be incomplete where this is declared; the members are used where it is complete.
template <typename Table>
class LibraryFunctions {
 public:
  // Looks every function of the table up; false when one is missing.
  using Binder = bool (*)(SharedLibrary& library, Table& table);
  // The library's own set-up once its functions are there: why it failed, or empty.
  using SetUp = std::string (*)(const Table& table, const std::string& soname);

  // missing starts the reason when the library or a function of it is missing; the loader's
  // text follows it.
  LibraryFunctions(std::string soname, std::string missing, Binder bind, SetUp setUp = nullptr)
      : soname_(std::move(soname)), missing_(std::move(missing)), bind_(bind), setUp_(setUp) {}

  // Null when opening, a lookup or the set-up failed.
  const Table* Get() {
    std::call_once(once_, [this] { Load(); });
    return table_.get();
  }
  // Why Get() is null; empty when the library is usable. Opens it like Get().
  const std::string& Problem() {
    std::call_once(once_, [this] { Load(); });
    return problem_;
  }
  const std::string& Soname() const noexcept { return soname_; }

 private:
  void Load() {
    auto library = std::make_unique<SharedLibrary>(soname_);
    auto table = std::make_unique<Table>();
    if (!library->Loaded() || !bind_(*library, *table)) {
      problem_ = missing_ + library->Error();
      return;
    }
    if (setUp_ != nullptr) {
      problem_ = setUp_(*table, soname_);
      if (!problem_.empty()) return;
    }
    library_ = std::move(library);
    table_ = std::move(table);
  }

  std::string soname_;
  std::string missing_;
  Binder bind_;
  SetUp setUp_;
  std::once_flag once_;
  std::unique_ptr<SharedLibrary> library_;
  std::unique_ptr<Table> table_;
  std::string problem_;
};

}  // namespace runtime
