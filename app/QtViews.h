#pragma once
// The Qt views of the platform's user-notice and loading-window interfaces,
// which the layers below the window drive, and the application title that
// message boxes without a caption of their own carry.
#include <QFont>
#include <QString>
#include <memory>

#include "platform/LoadingWindow.h"
#include "platform/UserNotice.h"

class QWidget;

namespace app {

inline constexpr const char* kApplicationTitle = "Zadedidoramm für Talvisto PCI/USB-Serie";

void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Moves a top-level window to the middle of its screen.
void CentreOnScreen(QWidget& window);

// The font of the program's windows. Their geometry was laid out for a
// narrow system font of 11 pixels; a condensed face of that pixel size shows
// every caption whole in it, and a pixel size keeps it so whatever dots per
// inch the display reports.
inline constexpr const char* kWindowFontFamily = "DejaVu Sans Condensed";
inline constexpr int kWindowFontPixelSize = 11;
QFont WindowFont();

// Shows Widget (a window, or a control inside a shown window) and paints it
// at once, so that it is on the screen before the GUI thread goes into a long
// pause. With a window manager a new window is exposed only some time after
// show() returns, and painting it before that draws nothing: pending events
// other than user input and timers are processed until the window system
// reports the window exposed, for at most kExposeWaitMs of real time (not
// the platform clock, which is virtual in the tests), so a display that
// never answers cannot hold the start.
inline constexpr int kExposeWaitMs = 1000;
void ShowAndPaint(QWidget& widget);

// Paints Widget (a shown window or a control in one) at once with what
// changed in it, for the same reason: pending events other than user input
// and timers are processed first (a control added to a shown window is laid
// out and shown by posted events), with the same wait while its window is
// not yet exposed, then it is painted.
void PaintNow(QWidget& widget);

// Hides Widget and paints at once what it uncovered, for the same reason:
// a control's window paints the area it covered; for a window, pending
// events other than user input and timers are processed until the window
// system reports it no longer exposed (the same bound), then the program's
// windows below it paint the part they get back.
void HideAndPaint(QWidget& widget);

// Makes Owner the owner of Window (both top-level): the window system keeps
// an owned window above its owner. Only the windows are linked, not the
// widgets, so each keeps its own life and its own controls.
void SetOwner(QWidget& window, QWidget& owner);

// A modal message box with an OK button, shown through the modal seam.
class QtUserNotice : public platform::UserNotice {
 public:
  void ShowMessage(const std::string& text, const std::string& caption) override;
};

// Loading windows as borderless, always-on-top windows in the middle of the
// screen: the picture above a progress bar (0..100) and a status line, in the
// sizes the bring-up layer sets.
class QtLoadingWindowFactory : public platform::LoadingWindowFactory {
 public:
  std::unique_ptr<platform::LoadingWindow> Create() override;
};

// Installs both views for the life of the program (before any board opens).
void InstallQtPlatformViews();

}  // namespace app
