#include "app/QtViews.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/Modal.h"
#include "bringup/Splash.h"

// The resources sit in a static library, so the linker keeps them only when
// something refers to them.
static void InitAppResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(app);
    return true;
  }();
  (void)done;
}

namespace app {
namespace {

QString& Title() {
  static QString title = QString::fromUtf8(kApplicationTitle);
  return title;
}

// The built-in picture, drawn for this program (see tools/DrawLogo.cpp).
constexpr const char* kBuiltInPicture = ":/kx4/loading.png";

class QtLoadingWindow : public platform::LoadingWindow {
 public:
  QtLoadingWindow() : window_(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
    InitAppResources();
    window_.setObjectName("LoadingWindow");
    window_.setFont(WindowFont());
    window_.setWindowTitle(QString::fromUtf8(kSplashCaption));
    picture_ = new QLabel(&window_);
    picture_->setObjectName("Image");
    picture_->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(&window_);
    bar_->setObjectName("ProgressBar");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    status_ = new QLabel(&window_);
    status_->setObjectName("StatusBar");
    status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_->setContentsMargins(3, 0, 3, 0);
    SetPicture({});
    Layout(kSplashImageWidth, kSplashImageHeight, kSplashImageWidth, kSplashImageHeight + kSplashInfoPanelHeight);
  }
  // A download that ends well does not hide the window but ends it: what it
  // covered is painted again here as well.
  ~QtLoadingWindow() override { HideAndPaint(window_); }
  QtLoadingWindow(const QtLoadingWindow&) = delete;
  QtLoadingWindow& operator=(const QtLoadingWindow&) = delete;

  // The loading window has no hidden application window to hide here.
  void HideOwner() override {}

  void SetPicture(const platform::LoadingPicture& picture) override {
    QPixmap pixmap(picture.Path.empty() ? QString::fromUtf8(kBuiltInPicture) : QString::fromStdString(picture.Path));
    picture_->setPixmap(pixmap);
  }
  void SetImageSize(int32_t width, int32_t height) override {
    Layout(width, height, clientWidth_, clientHeight_);
  }
  void SetClientSize(int32_t width, int32_t height) override { Layout(imageWidth_, imageHeight_, width, height); }
  // The loader does not service window messages during a download: each
  // change is painted at once, so it is on the screen before the next pause.
  void SetStatusText(const std::string& text) override {
    status_->setText(QString::fromStdString(text));
    status_->repaint();
  }
  void SetProgress(int32_t position) override {
    if (position == bar_->value()) return;
    bar_->setValue(position);
    bar_->repaint();
  }
  void Show() override {
    CentreOnScreen(window_);
    ShowAndPaint(window_);
  }
  void BringToFront() override { window_.raise(); }
  void Repaint() override { window_.repaint(); }
  // What the window covered is painted again before the loader's next pause.
  void Hide() override { HideAndPaint(window_); }
  void Close() override {
    HideAndPaint(window_);
    window_.close();
  }

 private:
  // The picture area fills the top; the bar and the status line share the
  // rest of the client area below it.
  void Layout(int32_t imageWidth, int32_t imageHeight, int32_t clientWidth, int32_t clientHeight) {
    imageWidth_ = std::max(imageWidth, 0);
    imageHeight_ = std::max(imageHeight, 0);
    clientWidth_ = std::max(clientWidth, 0);
    clientHeight_ = std::max(clientHeight, 0);
    window_.setFixedSize(clientWidth_, clientHeight_);
    picture_->setGeometry(0, 0, imageWidth_, imageHeight_);
    const int info = std::max(clientHeight_ - imageHeight_, 0);
    const int barHeight = info / 2;
    bar_->setGeometry(2, imageHeight_ + 1, std::max(clientWidth_ - 4, 0), std::max(barHeight - 2, 0));
    status_->setGeometry(0, imageHeight_ + barHeight, clientWidth_, info - barHeight);
    if (window_.isVisible()) CentreOnScreen(window_);
  }

  QWidget window_;
  QLabel* picture_;
  QProgressBar* bar_;
  QLabel* status_;
  int32_t imageWidth_ = 0, imageHeight_ = 0, clientWidth_ = 0, clientHeight_ = 0;
};

}  // namespace

void SetApplicationTitle(const QString& title) { Title() = title; }
QString ApplicationTitle() { return Title(); }

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = window.frameGeometry().size();
  window.move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

QFont WindowFont() {
  QFont font(QString::fromUtf8(kWindowFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kWindowFontPixelSize);
  return font;
}

namespace {

// Processes what puts windows on the screen or takes them off until Done
// says the window system has answered, for at most kExposeWaitMs of real
// time. Only that: user input and timers wait for the message loop, so that
// no handler runs in the middle of the caller's work (a kernel download, the
// board scan).
template <class Answered>
void WaitForWindowSystem(Answered Done) {
  constexpr auto kFlags = QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QCoreApplication::processEvents(kFlags);
    if (Done() || waited.hasExpired(kExposeWaitMs)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void ShowAndPaint(QWidget& widget) {
  widget.show();
  PaintNow(widget);
}

void PaintNow(QWidget& widget) {
  const QWidget* top = widget.window();
  const QWindow* handle = top->windowHandle();
  if (top->isVisible() && handle != nullptr) WaitForWindowSystem([handle] { return handle->isExposed(); });
  widget.repaint();
}

void HideAndPaint(QWidget& widget) {
  if (!widget.isVisible()) {
    widget.hide();
    return;
  }
  if (!widget.isWindow()) {
    // A control: the window it sits in paints what it covered.
    QWidget* parent = widget.parentWidget();
    const QRect covered = widget.geometry();
    widget.hide();
    if (parent != nullptr) parent->repaint(covered);
    return;
  }
  const QRect covered = widget.frameGeometry();
  const QWindow* handle = widget.windowHandle();
  widget.hide();
  if (handle != nullptr) WaitForWindowSystem([handle] { return !handle->isExposed(); });
  // Every window of the program that lay below paints the part it gets back.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == &widget || !window->isVisible()) continue;
    const QRect below = QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) & covered;
    if (!below.isEmpty()) window->repaint(QRect(window->mapFromGlobal(below.topLeft()), below.size()));
  }
}

void SetOwner(QWidget& window, QWidget& owner) {
  window.winId();
  owner.winId();
  window.windowHandle()->setTransientParent(owner.windowHandle());
}

void QtUserNotice::ShowMessage(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption.empty() ? ApplicationTitle() : QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok);
  // Messages quote board texts and paths, which may hold what looks like
  // markup; they are shown as they stand.
  box.setTextFormat(Qt::PlainText);
  box.setObjectName("MessageBox");
  ShowModal(box);
}

std::unique_ptr<platform::LoadingWindow> QtLoadingWindowFactory::Create() {
  return std::make_unique<QtLoadingWindow>();
}

void InstallQtPlatformViews() {
  static QtUserNotice notice;
  static QtLoadingWindowFactory loading;
  platform::SetUserNotice(&notice);
  platform::SetLoadingWindowFactory(&loading);
}

}  // namespace app
