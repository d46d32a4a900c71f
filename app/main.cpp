// The program zadedidoramm: the test center window over the boards in this
// machine, or over simulated boards chosen by KX4_BOARDS.
#include <QApplication>

#include "QtViews.h"
#include "ZadeDido1.h"
#include "sim/SimBus.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  app::SetApplicationTitle(QString::fromUtf8(app::kApplicationTitle));
  // Before anything opens a board: the reset at start brings boards up
  // before any window exists.
  app::InstallQtPlatformViews();
  sim::RegisterSimBackend();
  return RunTestCenter(argc, argv);
}
