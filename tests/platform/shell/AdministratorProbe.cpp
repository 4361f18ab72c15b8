// Exits 0 when the shell layer takes this process for an administrator, else 1.
#include "shell/Administrator.h"

int main() {
  return shell::IsAdministrator() ? 0 : 1;
}
