/*
 * Checks which format strings the variable entries accept and what they write for the others. A
 * table pairs each format with one value and the expected text; all rows are written to a single
 * log, and each line is then compared with the row at the same position. The type held in the
 * variant decides which exported function gets the value.
 */
#include <gtest/gtest.h>

#include <variant>

#include "TraceLogTestSupport.h"
#include "plxlog/plxlog.h"

namespace plxlog_test {
namespace {

using Value = std::variant<const char*, long long, unsigned long long>;

struct FormatCase {
  const char* format;
  Value value;
  const char* written;  // the text after "v = "
};

// Text goes through the printf-like fnLOGVariable, numbers through the functions for signed and
// unsigned values. Only these know the value's real type whatever the format claims.
void WriteVariable(int line, const char* format, const Value& value) {
  if (const auto* text = std::get_if<const char*>(&value)) {
    fnLOGVariable(kModule, kSource, line, "v", format, *text);
  } else if (const auto* number = std::get_if<long long>(&value)) {
    fnLOGVariableSigned(kModule, kSource, line, "v", format, *number);
  } else {
    fnLOGVariableUnsigned(kModule, kSource, line, "v", format, std::get<unsigned long long>(value));
  }
}

TEST(VariableFormatTest, OneConversionOfTheValuesTypeIsFormattedAnythingElseIsWrittenLiterally) {
  // The suffixes LL and ULL choose the variant's type. The value's own type decides its range and
  // sign: "%d" with the largest unsigned value prints 18446744073709551615 and not -1, and "%x"
  // with -1 gives sixteen f. A null or empty format writes the value alone. In the second group
  // the format is copied unchanged, even its "%%", followed by a blank and the value; "%*d"
  // belongs there because its width would need a second argument.
  const FormatCase cases[] = {
      // Formats that fit the value.
      {"%s", "abc", "abc"},
      {"[%-5s]", "ab", "[ab   ]"},
      {"[%5.2s]", "abcdef", "[   ab]"},
      {"Path: %s.", "/tmp/x", "Path: /tmp/x."},
      {"%s", static_cast<const char*>(nullptr), ""},
      {"%d", -42LL, "-42"},
      {"%+05d", 42LL, "+0042"},
      {"[% d]", 7LL, "[ 7]"},
      {"%i", -1LL, "-1"},
      {"%.3d", 5LL, "005"},
      {"%hhd", 300LL, "300"},  // length modifiers never narrow the value
      {"%ld", 1099511627776LL, "1099511627776"},
      {"%#x", 255ULL, "0xff"},
      {"%08X", 0xBEEFULL, "0000BEEF"},
      {"%#o", 8ULL, "010"},
      {"%-4zu|", 5ULL, "5   |"},
      {"%jd %%", -9LL, "-9 %"},
      {"%llu", 18446744073709551615ULL, "18446744073709551615"},
      {"%d", 18446744073709551615ULL, "18446744073709551615"},
      {"%x", -1LL, "ffffffffffffffff"},
      {"100%% at %d%%", 5LL, "100% at 5%"},
      {"%#d", 3LL, "3"},
      {nullptr, 12LL, "12"},
      {"", "text", "text"},
      // Formats that do not: written as they are, then the value.
      {"%n", 1LL, "%n 1"},
      {"%s%s", "a", "%s%s a"},
      {"%d %d", 1LL, "%d %d 1"},
      {"%d", "text", "%d text"},
      {"%s", 5LL, "%s 5"},
      {"%u", "text", "%u text"},
      {"%*d", 5LL, "%*d 5"},
      {"%.*s", "a", "%.*s a"},
      {"%1$d", 3LL, "%1$d 3"},
      {"%ls", "a", "%ls a"},
      {"%05s", "a", "%05s a"},
      {"%+s", "a", "%+s a"},
      {"%f", 1LL, "%f 1"},
      {"%p", 1ULL, "%p 1"},
      {"%c", 65LL, "%c 65"},
      {"%Ld", 1LL, "%Ld 1"},
      {"%", 1LL, "% 1"},
      {"abc%", "x", "abc% x"},
      {"%1025d", 1LL, "%1025d 1"},
      {"%.2000s", "x", "%.2000s x"},
      {"count", 3ULL, "count 3"},
      {"%%", 3LL, "%% 3"},
  };
  TempFolder dir;
  InitWith(dir, InstalledIni({{"Enable", "yes"}, {"LogVariables", "yes"}}));
  int line = 0;
  // Numbers the entries from 1, so the line number in the log tells which row wrote it.
  for (const auto& c : cases) WriteVariable(++line, c.format, c.value);

  const auto lines = ReadLines(dir.Path() / kLogName);
  // Rows and log lines are matched by index, so one missing line would shift all later
  // comparisons.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].format != nullptr ? cases[i].format : "(null format)");
    const auto entry = ParseEntry(lines[i]);
    ASSERT_TRUE(entry.has_value()) << lines[i];
    EXPECT_EQ(entry->KindAndText(), std::string("VAR v = ") + cases[i].written);
  }
}

}  // namespace
}  // namespace plxlog_test
