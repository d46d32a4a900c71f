#include "app/Modal.h"

#include <QApplication>
#include <QDialog>
#include <QWindow>
#include <utility>

#include "app/QtViews.h"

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

// How many windows own Window (the window system keeps a window above its
// owner): its owner, that one's owner, and so on.
int OwnerDepth(const QWidget* window) {
  int depth = 0;
  const QWindow* handle = window->windowHandle();
  if (handle == nullptr) return depth;
  for (const QWindow* w = handle->transientParent(); w != nullptr; w = w->transientParent()) ++depth;
  return depth;
}

// The program's window a dialog belongs above: the shown window deepest in
// the chain of owned windows (the bit-pattern window above the main window,
// a dialog shown from a dialog above both), a window that stays on top
// before others. Which window is active plays no part: the user may have
// gone to another program's window meanwhile. While the bit-pattern window
// shows, a dialog owned by any window but it (or a dialog above it) would
// open under it, as it stays above all windows.
QWidget* TopProgramWindow(const QWidget& dialog) {
  QWidget* top = nullptr;
  int topDepth = -1;
  bool topStaysOnTop = false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == &dialog || !w->isVisible() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup) continue;
    const int depth = OwnerDepth(w);
    const bool staysOnTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (depth > topDepth || (depth == topDepth && staysOnTop && !topStaysOnTop)) {
      top = w;
      topDepth = depth;
      topStaysOnTop = staysOnTop;
    }
  }
  return top;
}

}  // namespace

void ShowModal(QDialog& dialog) {
  // Owned by the top-most window of the program, so that the window manager
  // stacks the dialog above every window of it: a window the modal dialog
  // blocks never covers it.
  if (QWidget* owner = TopProgramWindow(dialog); owner != nullptr) SetOwner(dialog, *owner);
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
