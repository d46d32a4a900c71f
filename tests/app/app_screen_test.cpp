// What reaches the screen: the windows are painted before the bring-up's
// pauses hold the GUI thread.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QWindow>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QtViews.h"
#include "WindowFixture.h"

namespace {

QString NameOf(const QWidget* w) {
  QString path;
  for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (!p->objectName().isEmpty()) {
      path = p->objectName() + (path.isEmpty() ? "" : "/" + path);
      if (p->isWindow()) break;
    } else if (p == w) {
      path = p->metaObject()->className();
    }
  }
  return path;
}

// ---- painting while the boards come up --------------------------------------

// What each widget showed when it was painted last, from an application-wide
// look at every paint event.
class PaintLog : public QObject {
 public:
  PaintLog() { QApplication::instance()->installEventFilter(this); }
  ~PaintLog() override { QApplication::instance()->removeEventFilter(this); }

  struct Painted {
    int Count = 0;
    QString Text;  // a label's text
    int Value = 0; // a progress bar's position
  };
  Painted Of(const QWidget* w) const {
    const auto it = painted_.find(w);
    return it == painted_.end() ? Painted{} : it->second;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      Painted& p = painted_[static_cast<QWidget*>(watched)];
      ++p.Count;
      if (const auto* label = qobject_cast<QLabel*>(watched)) p.Text = label->text();
      if (const auto* bar = qobject_cast<QProgressBar*>(watched)) p.Value = bar->value();
    }
    return false;
  }

 private:
  std::map<const QWidget*, Painted> painted_;
};

// A virtual clock that looks at the screen before each pause of the board
// layers, which hold the GUI thread with no events processed.
class PauseWatch : public platform::VirtualClock {
 public:
  explicit PauseWatch(std::function<void()> look) : look_(std::move(look)), previous_(platform::SetClock(this)) {}
  ~PauseWatch() override { platform::SetClock(previous_); }
  void Sleep(uint32_t milliseconds) override {
    look_();
    VirtualClock::Sleep(milliseconds);
  }

 private:
  std::function<void()> look_;
  platform::Clock* previous_;
};

class ScreenStart : public WindowFixture {
 protected:
  ScreenStart() : WindowFixture({Profile("standard")}) {}
};

TEST_F(ScreenStart, WindowsArePaintedWithWhatTheyShowBeforeEachBoardPause) {
  // The real loading window, not the recorder.
  app::QtLoadingWindowFactory factory;
  platform::LoadingWindowFactory* previous = platform::SetLoadingWindowFactory(&factory);
  // The download inside the open fails, so the window's own bring-up runs
  // too: two loading windows and the loading panel.
  Sim(0).Fault().WrongChecksums = 2;

  TForm1& form = CreateWindows();
  PaintLog log;
  std::vector<std::string> faults;
  int pauses = 0, loadingPauses = 0, panelPauses = 0;
  const auto fault = [&](const QWidget* w, const QString& what) {
    faults.push_back("pause " + std::to_string(pauses) + ": " + NameOf(w).toStdString() + " " + what.toStdString());
  };
  const auto painted = [&](const QWidget* label) {
    const PaintLog::Painted p = log.Of(label);
    if (p.Count == 0) fault(label, "never painted");
    else if (p.Text != qobject_cast<const QLabel*>(label)->text()) fault(label, "painted with \"" + p.Text + "\"");
  };
  const PauseWatch watch([&] {
    ++pauses;
    if (log.Of(&form).Count == 0) fault(&form, "never painted");
    if (form.Panel3->isVisible()) {
      ++panelPauses;
      painted(form.Panel3);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "LoadingWindow" || !w->isVisible()) continue;
      ++loadingPauses;
      if (log.Of(w).Count == 0) fault(w, "never painted");
      painted(w->findChild<QLabel*>("StatusBar"));
      const auto* bar = w->findChild<QProgressBar*>("ProgressBar");
      if (log.Of(bar).Value != bar->value()) fault(bar, QString("painted at %1 of %2").arg(log.Of(bar).Value).arg(bar->value()));
    }
  });
  StartMainWindow(form);
  platform::SetLoadingWindowFactory(previous);

  EXPECT_EQ(form.EntryCount(), 1);
  EXPECT_GT(loadingPauses, 0);
  EXPECT_GT(panelPauses, 0);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(ShowAndPaint, PaintsAWindowAtOnceAndAControlOfAShownWindow) {
  EnsureApplication();
  QWidget window;
  window.resize(200, 100);
  auto* control = new QLabel("Lade Karte 0", &window);
  control->setGeometry(10, 10, 180, 20);
  control->hide();
  PaintLog log;
  app::ShowAndPaint(window);
  EXPECT_TRUE(window.windowHandle()->isExposed());
  EXPECT_GT(log.Of(&window).Count, 0);
  const int before = log.Of(control).Count;
  app::ShowAndPaint(*control);
  EXPECT_GT(log.Of(control).Count, before);
  EXPECT_EQ(log.Of(control).Text, "Lade Karte 0");
}

}  // namespace
