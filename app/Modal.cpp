#include "app/Modal.h"

#include <QApplication>
#include <QDialog>
#include <utility>

namespace app {
namespace {

ModalRunner& InstalledModal() {
  static ModalRunner runner;
  return runner;
}

BeepRunner& InstalledBeep() {
  static BeepRunner runner;
  return runner;
}

}  // namespace

void ShowModal(QDialog& dialog) {
  if (InstalledModal()) {
    InstalledModal()(dialog);
  } else {
    dialog.exec();
  }
}

void MessageBeep(uint32_t type) {
  if (InstalledBeep()) {
    InstalledBeep()(type);
  } else {
    QApplication::beep();
  }
}

ModalRunner SetModalRunner(ModalRunner runner) { return std::exchange(InstalledModal(), std::move(runner)); }

BeepRunner SetBeepRunner(BeepRunner runner) { return std::exchange(InstalledBeep(), std::move(runner)); }

}  // namespace app
