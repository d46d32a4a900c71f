// Draws the picture of the main window that the README shows: the real
// window, offscreen, over two simulated boards (a standard board and the
// four-module board) in a fresh state directory, the standard board selected,
// a run in "Einzelwerte" with D/A output 0 set to +5 V, after a few seconds
// of values.
//   kx4_window_picture <output.png>
// (scripts/window-picture builds it and writes docs/window.png)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QSlider>
#include <QTemporaryDir>
#include <cstdio>

#include "app/QtViews.h"
#include "app/ZadeDido1.h"
#include "sim/SimBus.h"

namespace {

// Runs the message loop for a while, so the window's timers do their work.
void RunFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  QTemporaryDir state;
  if (!state.isValid()) {
    std::fprintf(stderr, "no temporary directory for the simulated boards' state\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("KX4_BOARDS", "sim:standard,zentrix");
  qputenv("KX4_SIM_STATE", QDir(state.path()).filePath("sim").toLocal8Bit());
  qputenv("KX4_TRACE", "/dev/null");

  QApplication application(argc, argv);
  app::SetApplicationTitle(QString::fromUtf8(app::kApplicationTitle));
  app::InstallQtPlatformViews();
  sim::RegisterSimBackend();

  TApplicationWindows windows;
  StartMainWindow(*Form1);
  if (Form1->EntryCount() == 0) {
    std::fprintf(stderr, "no simulated board came up\n");
    return 1;
  }
  // The first entry, the standard board, is selected after the start;
  // "Einzelwerte" is the form's mode. The track bar's top is +10 V, so
  // position -500 sets D/A output 0 to +5 V, which inputs 0, 8, 16 and 24
  // read back.
  Form1->TrackBar[1]->setValue(-500);
  Form1->Button1Click();
  RunFor(3000);

  const QImage picture = Form1->grab().toImage();
  if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  Form1->Button2Click();
  return 0;
}
