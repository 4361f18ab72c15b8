// What a USB device hands the hidraw backend: its report descriptor, then a stream of reports.
// The whole input is read as a descriptor; then it is cut into reports (a length byte, then that
// many bytes) and fed to the hand microphone's sorting, identification and button edges, and to
// the gamepad and foot control decoders. Every code must be one of the map in use, presses and
// releases of plain buttons must alternate, and identification must end within its bound.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hidraw/ButtonEdges.h"
#include "hidraw/Catalogue.h"
#include "hidraw/FootControl.h"
#include "hidraw/Gamepad.h"
#include "hidraw/HandMicrophone.h"
#include "hidraw/Leds.h"
#include "hidraw/ReportDescriptor.h"

namespace {

using vexa::hidraw::ButtonBit;
using Bytes = std::span<const std::uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "hidraw_codec: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) {
    Fail(what);
  }
}

void CheckDescriptor(Bytes bytes, const std::optional<vexa::hidraw::ReportDescriptorSummary>& summary) {
  if (!summary) {
    return;
  }
  Check(!bytes.empty() && bytes.size() <= vexa::hidraw::kMaxReportDescriptorBytes, "a descriptor out of bounds read");
  // Every collection needs at least its two-byte Collection item.
  Check(summary->collections.size() <= bytes.size() / 2, "more collections than items");
  std::set<std::uint8_t> ids;
  for (const vexa::hidraw::ReportInfo& report : summary->reports) {
    Check(ids.insert(report.id).second, "a report listed twice");
    Check((report.id != 0) == summary->usesReportIds, "report id 0 mixed with report ids");
    for (std::uint32_t bits : {report.inputBits, report.outputBits, report.featureBits}) {
      Check(bits <= vexa::hidraw::kMaxReportBits, "a report beyond the largest");
    }
  }
}

// The codes one map can give, and whether each of its buttons is held as far as codes tell.
class CodeChecker {
 public:
  explicit CodeChecker(std::span<const ButtonBit> map) { Add(map); }

  void Add(std::span<const ButtonBit> map) {
    for (const ButtonBit& b : map) {
      pressed_.insert(b.pressed);
      released_.insert(b.released);
      releaseOf_[b.pressed] = b.released;
    }
  }

  // `strict`: plain buttons, whose presses and releases must alternate.
  void Codes(const std::vector<std::uint16_t>& codes, bool strict) {
    for (std::uint16_t code : codes) {
      const bool press = pressed_.count(code) != 0;
      Check(press || released_.count(code) != 0, "a code that is not in the map");
      if (!strict) {
        continue;
      }
      if (press) {
        Check(held_.insert(code).second, "a button pressed twice without a release");
      } else {
        const auto pressOf = std::find_if(releaseOf_.begin(), releaseOf_.end(),
                                          [code](const auto& pair) { return pair.second == code; });
        if (pressOf != releaseOf_.end() && held_.erase(pressOf->first) == 0) {
          // Released without a press seen: only what the baseline held may do that, once.
          Check(baselineReleased_.insert(code).second, "a button released twice without a press");
        }
      }
    }
  }

 private:
  std::set<std::uint16_t> pressed_;
  std::set<std::uint16_t> released_;
  std::map<std::uint16_t, std::uint16_t> releaseOf_;
  std::set<std::uint16_t> held_;
  std::set<std::uint16_t> baselineReleased_;
};

std::vector<Bytes> SplitReports(Bytes bytes) {
  std::vector<Bytes> reports;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = std::min<std::size_t>(bytes[at] % 16, bytes.size() - at - 1);
    reports.push_back(bytes.subspan(at + 1, length));
    at += 1 + length;
  }
  return reports;
}

void CheckIdentificationEndsInTime(const std::vector<Bytes>& reports) {
  // Every report made an answer to whatever is pending: the chain must end within its bound.
  vexa::hidraw::Identification identification;
  int answers = 0;
  for (Bytes report : reports) {
    if (identification.Done()) {
      break;
    }
    if (report.size() < vexa::hidraw::kHandMicrophoneReportSize) {
      continue;
    }
    std::array<std::uint8_t, vexa::hidraw::kHandMicrophoneReportSize> answer{};
    std::copy_n(report.begin(), answer.size(), answer.begin());
    answer[0] = *identification.Pending();
    identification.Answer(answer);
    ++answers;
  }
  Check(identification.Done() || answers < vexa::hidraw::Identification::kMaxAnswers,
        "identification did not end within its answers");
}

void CheckNameAndCommands(const vexa::hidraw::Identification& identification) {
  const std::uint32_t code = identification.Code();
  const std::string name = vexa::hidraw::NameForCode(code);
  Check(name.empty() == (code == 0), "a name for no code, or none for a code");
  Check((name.rfind("SMP", 0) == 0) == (code >= 3700), "the SMP prefix on the wrong codes");
  if (const std::optional<std::uint8_t> command = identification.Pending()) {
    const vexa::hidraw::CommandBuffer buffer = vexa::hidraw::CommandReport(*command);
    Check(buffer[0] == 0 && buffer[1] == *command, "a command not after report id 0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, size);
  const auto summary = vexa::hidraw::ReadReportDescriptor(bytes);
  CheckDescriptor(bytes, summary);
  const bool usesReportIds = summary ? summary->usesReportIds : (size > 0 && (data[0] & 1) != 0);

  const std::vector<Bytes> reports = SplitReports(bytes);
  CheckIdentificationEndsInTime(reports);

  vexa::hidraw::Identification identification;
  vexa::hidraw::ButtonEdges microphone(vexa::hidraw::HandMicrophoneButtons());
  CodeChecker microphoneCodes(vexa::hidraw::HandMicrophoneButtons());
  bool slider = false;
  vexa::hidraw::ButtonEdges gamepad(vexa::hidraw::GamepadButtons());
  CodeChecker gamepadCodes(vexa::hidraw::GamepadButtons());
  vexa::hidraw::ButtonEdges foot(vexa::hidraw::FootControlButtons());
  CodeChecker footCodes(vexa::hidraw::FootControlButtons());
  for (Bytes report : reports) {
    std::vector<std::uint8_t> pending;
    if (identification.Pending()) {
      pending.push_back(*identification.Pending());
    }
    const vexa::hidraw::HandMicrophoneReport sorted = vexa::hidraw::ClassifyHandMicrophoneReport(report, pending);
    if (report.size() < vexa::hidraw::kHandMicrophoneReportSize) {
      Check(sorted.kind == vexa::hidraw::ReportKind::Ignored, "a short report not ignored");
    }
    switch (sorted.kind) {
      case vexa::hidraw::ReportKind::Buttons:
        Check(report[0] == vexa::hidraw::kReportButtons, "buttons from another report");
        microphoneCodes.Codes(microphone.Feed(sorted.buttons), !slider);
        break;
      case vexa::hidraw::ReportKind::Answer:
        Check(!pending.empty() && report[0] == pending.front(), "an answer nobody waits for");
        identification.Answer(sorted.bytes);
        if (identification.Done()) {
          const auto positions = vexa::hidraw::SliderFor(identification.Code());
          microphone.SetSlider(positions);
          microphoneCodes.Add(positions);
          slider = !positions.empty();
        }
        break;
      default:
        break;
    }
    if (const auto mask = vexa::hidraw::GamepadMask(report, usesReportIds)) {
      gamepadCodes.Codes(gamepad.Feed(*mask), true);
    }
    if (const auto mask = vexa::hidraw::FootControlMask(report, usesReportIds)) {
      footCodes.Codes(foot.Feed(*mask), true);
    }
  }
  CheckNameAndCommands(identification);
  if (size >= 4) {
    std::uint32_t state = 0;
    std::memcpy(&state, data, sizeof state);
    Check(vexa::hidraw::LedFieldsFor(vexa::hidraw::Family::HandMicrophone, state).has_value(),
          "a microphone without LEDs");
    Check(!vexa::hidraw::LedFieldsFor(vexa::hidraw::Family::FootControl, state).has_value(),
          "a foot control with LEDs");
  }
  return 0;
}
