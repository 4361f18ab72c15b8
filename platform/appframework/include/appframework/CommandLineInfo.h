#pragma once

namespace appframework {

// Receives the parameters of the command line one by one from CWinApp::ParseCommandLine. The base
// keeps nothing: programs override ParseParam with the rules of their own switches.
class CCommandLineInfo {
 public:
  CCommandLineInfo() = default;
  CCommandLineInfo(const CCommandLineInfo&) = delete;
  CCommandLineInfo& operator=(const CCommandLineInfo&) = delete;
  virtual ~CCommandLineInfo() = default;

  // param is the parameter without its first character when that is "/" or "-" (isSwitch true),
  // else the whole parameter; isLast is true for the last parameter.
  virtual void ParseParam(const char* param, bool isSwitch, bool isLast);
};

}  // namespace appframework
