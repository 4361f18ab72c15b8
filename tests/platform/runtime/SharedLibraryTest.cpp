/*
 * Tests an object that owns a library opened at run time: looking up functions, keeping its
 * symbols private, unloading, reporting failures and moving ownership. AlreadyInProcess asks the
 * loader itself whether zlib is present, so unloading is observed and not taken from the object's
 * word. This works only while nothing else in the process holds zlib, which the fixture checks
 * before each of its tests.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "runtime/SharedLibrary.h"

namespace {

// zlib: present wherever the tests run, and not loaded by this program of itself, so what the
// loader does with it is this object's doing alone.
constexpr const char* kZlib = "libz.so.1";
constexpr const char* kMissing = "libzk-no-such-library.so.7";

bool AlreadyInProcess(const char* soname) {
  // RTLD_NOLOAD finds a library only if it is already loaded. A hit still adds a reference, so
  // without the dlclose the check itself would keep zlib loaded.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

class SharedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (AlreadyInProcess(kZlib)) GTEST_SKIP() << kZlib << " is loaded by the test program itself";
  }
};

TEST_F(SharedLibraryTest, FunctionsLookedUpAreTheLibrarysOwnAndCallable) {
  runtime::SharedLibrary zlib(kZlib);
  ASSERT_TRUE(zlib.Loaded()) << zlib.Error();
  EXPECT_TRUE(zlib.Error().empty());
  using Version = const char* (*)();
  const auto version = zlib.Symbol<Version>("zlibVersion");
  ASSERT_NE(version, nullptr) << zlib.Error();
  // Calling the function shows that the pointer is usable. The cast is needed because isdigit is
  // undefined for negative char values.
  EXPECT_NE(std::isdigit(static_cast<unsigned char>(version()[0])), 0) << version();

  Version bound = nullptr;
  EXPECT_TRUE(zlib.Bind("zlibVersion", bound));
  EXPECT_EQ(bound, version);
}

TEST_F(SharedLibraryTest, ItsSymbolsStayOutOfTheGlobalScopeAndItIsUnloadedWithTheObject) {
  {
    runtime::SharedLibrary zlib(kZlib);
    ASSERT_TRUE(zlib.Loaded()) << zlib.Error();
    EXPECT_TRUE(AlreadyInProcess(kZlib));
    // RTLD_LOCAL: what the library exports binds nobody else's references.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "zlibVersion"), nullptr);
  }
  EXPECT_FALSE(AlreadyInProcess(kZlib));
}

TEST_F(SharedLibraryTest, AMissingFunctionIsNullAndNamedWhileTheOthersStillResolve) {
  runtime::SharedLibrary zlib(kZlib);
  ASSERT_TRUE(zlib.Loaded()) << zlib.Error();
  using Function = void (*)();
  // Starts non-null so that a Bind which left the variable untouched would be noticed.
  Function missing = reinterpret_cast<Function>(&AlreadyInProcess);  // overwritten with null
  EXPECT_FALSE(zlib.Bind("zkNoSuchFunction", missing));
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(zlib.Error().find("zkNoSuchFunction"), std::string::npos) << zlib.Error();
  // One failed lookup must not spoil the library for the next.
  EXPECT_NE(zlib.Symbol<Function>("deflate"), nullptr) << zlib.Error();
}

TEST(SharedLibraryMissing, IsNotLoadedSaysWhyAndLooksUpNothing) {
  runtime::SharedLibrary library(kMissing);
  EXPECT_FALSE(library.Loaded());
  const std::string why = library.Error();
  EXPECT_NE(why.find(kMissing), std::string::npos) << why;
  EXPECT_EQ(library.Symbol<void (*)()>("anything"), nullptr);
  // The reason stays the open's, which is what a caller reports.
  EXPECT_EQ(library.Error(), why);
}

TEST_F(SharedLibraryTest, AMoveHandsTheLibraryOnAndLeavesNothingToCloseTwice) {
  runtime::SharedLibrary first(kZlib);
  ASSERT_TRUE(first.Loaded()) << first.Error();
  runtime::SharedLibrary second(std::move(first));
  // The moved-from state is the point here.
  EXPECT_FALSE(first.Loaded());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  ASSERT_TRUE(second.Loaded());
  EXPECT_NE(second.Symbol<void (*)()>("deflate"), nullptr);

  // Starts from a failed load, so the assignment must replace the failed state as well.
  runtime::SharedLibrary third(kMissing);
  third = std::move(second);
  EXPECT_TRUE(third.Loaded());
  EXPECT_TRUE(AlreadyInProcess(kZlib));
  // Overwriting a loaded object has to close what it held; zlib disappearing also shows that the
  // moves left no extra reference behind.
  third = runtime::SharedLibrary(kMissing);
  EXPECT_FALSE(third.Loaded());
  EXPECT_FALSE(AlreadyInProcess(kZlib));
}

}  // namespace
