// Program start and shut-down, board selection and board display.
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>

#include "QtViews.h"
#include "ZadeDido1.h"

int RunTestCenter(int argc, char** argv) {
  (void)argc;
  (void)argv;
  TApplicationWindows windows;
  StartMainWindow(*Form1);
  return QApplication::exec();
}

void StartMainWindow(TForm1& form) {
  form.show();
  QApplication::processEvents();
  form.repaint();
  QApplication::processEvents();
  form.FormInit();
}

void ResetAllBoards() {}

void TForm1::FormCreate(QObject*) {
  // The client area reaches 5 pixels beyond "Beenden" and the status bar.
  setFixedSize(Button3->x() + Button3->width() + 5, Button3->y() + Button3->height() + StatusBar1->height() + 5);
  setWindowTitle("Talvisto PCI Testcenter");
  app::CentreOnScreen(*this);
}

void TForm1::FormInit() {}
void TForm1::FormClose(QObject*) {}
void TForm1::FormDestroy(QObject*) {}
void TForm1::Button38Click(QObject*) {}
void TForm1::Button3Click(QObject*) {}
void TForm1::Button4Click(QObject*) {}
void TForm1::RadioGroup1Click(QObject*) {}
void TForm1::EnableADChannels(int32_t Count) {
  const int32_t n = std::min(Count, kChannelCount);
  for (int32_t i = 1; i <= kChannelCount; ++i) {
    QLineEdit* box = Edit[static_cast<size_t>(i)];
    box->setEnabled(i <= n);
    box->setText(i <= n ? "-" : "n/a");
  }
  ADCount = n;
}
void TForm1::EnableDAChannels(int32_t) {}
void TForm1::EnableCounters(int32_t) {}
void TForm1::EnableTTLChannels(int32_t) {}
void TForm1::ShowBoardSettings(const TBoardInfo&) {}
void TForm1::EnableCalibrationControls(const TBoardInfo&) {}
void TForm1::OnMouseEnter(QObject*) {}
void TForm1::chkDAC8734_BitChangeClick(QObject*) {}
