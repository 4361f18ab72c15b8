// zk-package: key pairs, package builds, version stamps and signature checks for setup packages.
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

namespace {

// Goes to standard output when asked for, and to standard error after a missing or unknown
// command. The text is separate from the dispatch in main, so a new command has to be added in
// both.
constexpr char kHelp[] =
    "usage:\n"
    "  zk-package keygen --public FILE --secret FILE\n"
    "      makes a key pair; the secret key file gets mode 0600. Existing files are never replaced.\n"
    "  zk-package build --setup PROGRAM --files MANIFEST --version A.B.C.D --secret FILE --out PACKAGE\n"
    "                   [--public-key HEX] [--strip-debug FOLDER [--objcopy PROGRAM]]\n"
    "      stamps the version into a copy of the setup program and of every payload program and\n"
    "      library that has a version record, appends the payload and signs the package.\n"
    "      MANIFEST lines: file,<resource id>,<octal mode>,<source> and string,<string id>,<text>.\n"
    "      --public-key refuses a secret key that is not the one of this public key.\n"
    "      --strip-debug takes the debug information out of the setup program and every payload ELF\n"
    "      file before they are stamped and signed, and keeps it in FOLDER/.build-id/XX/REST.debug by\n"
    "      build id, for gdb's \"set debug-file-directory FOLDER\". PROGRAM: objcopy (from PATH).\n"
    "  zk-package verify (--public-key HEX | --public FILE) PACKAGE\n"
    "      exit status 0 when the whole package is signed by that key, 1 otherwise.\n"
    "  zk-package show PACKAGE\n"
    "      the trailer (unverified) and the payload's files and strings.\n"
    "  zk-package stamp --version A.B.C.D FILE...\n"
    "      rewrites the version record of programs and libraries in place.\n";

}  // namespace

// Picks the command by the first argument and hands the words after it to that command's function,
// whose result becomes the exit status.
int main(int argc, char** argv) {
  // Skips the program name and the command: with argc 5, words holds argv[2] to argv[4]. Without a
  // command the range starts at argc and is empty, where a fixed start of 2 would lie beyond its
  // end.
  const std::vector<std::string> words(argv + (argc > 1 ? 2 : argc), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen") {
    return packager::Keygen(words);
  }
  if (command == "build") {
    return packager::Build(words);
  }
  if (command == "verify") {
    return packager::Verify(words);
  }
  if (command == "show") {
    return packager::Show(words);
  }
  if (command == "stamp") {
    return packager::Stamp(words);
  }
  // Help that was asked for counts as success; the same text after a wrong command comes with
  // kExitUsage.
  if (command == "help" || command == "--help") {
    std::cout << kHelp;
    return packager::kExitDone;
  }
  // An empty string given as the command is reported like a missing one.
  std::cerr << (command.empty() ? "zk-package: a command is needed\n" : "zk-package: unknown command " + command + "\n")
            << kHelp;
  return packager::kExitUsage;
}
