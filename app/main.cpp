// The program zadedidoramm: the test center window over the boards in this
// machine, or over simulated boards chosen by KX4_BOARDS.
#include <signal.h>

#include <QApplication>
#include <vector>

#include "app/QtViews.h"
#include "app/ZadeDido1.h"
#include "sim/SimBus.h"

int main(int argc, char** argv) {
  // Standard error piped into a reader that has ended (`zadedidoramm 2>&1 |
  // head`) must not end the program at the toolkit's next message: a write
  // there fails and is dropped. The trace holds the signal off by itself.
  ::signal(SIGPIPE, SIG_IGN);
  // The toolkit takes its own options out of argv; the reset switch is looked
  // for among the arguments as they were given.
  std::vector<char*> arguments(argv, argv + argc + 1);
  QApplication application(argc, argv);
  // Message boxes and hints as well as the windows.
  QApplication::setFont(app::WindowFont());
  app::SetApplicationTitle(QString::fromUtf8(app::kApplicationTitle));
  // Before anything opens a board: the reset at start brings boards up
  // before any window exists.
  app::InstallQtPlatformViews();
  sim::RegisterSimBackend();
  return RunTestCenter(static_cast<int>(arguments.size()) - 1, arguments.data());
}
