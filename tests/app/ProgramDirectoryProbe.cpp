// Prints where this program finds its files, one per line: the window's
// program directory, the library's kernel directory after its start-up, and
// the first line of the help text read from the program directory ("-" when
// it cannot be read). A test runs a copy of it from a directory of its choice.
#include <cstdio>

#include "app/ZadeDido1.h"
#include "board/SETTINGS.h"
#include "functions/DSPFunctions.h"

int main() {
  const std::string directory = ProgramDirectory();
  InitLibrary("");
  QString text;
  const bool help = ReadHelpText(directory, text);
  std::printf("%s\n%s\n%s\n", directory.c_str(), KernelDirectory.c_str(),
              help ? text.section('\n', 0, 0).toStdString().c_str() : "-");
  return 0;
}
