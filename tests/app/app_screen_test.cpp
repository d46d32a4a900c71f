// What reaches the screen: the windows are painted before the bring-up's
// pauses hold the GUI thread, every text of the four windows shows whole in
// their geometry for every board, and the windows use the program's font.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QRegion>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/AnalogBinary.h"
#include "app/ChannelSetting.h"
#include "app/QtViews.h"
#include "tests/app/WindowFixture.h"
#include "app/ZadeDidoHilfe.h"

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

// What each widget showed when it was painted last, and what the windows
// painted after a loading window or the loading panel was hidden, from an
// application-wide look at every paint and hide event.
class PaintLog : public QObject {
 public:
  PaintLog() { QApplication::instance()->installEventFilter(this); }
  ~PaintLog() override { QApplication::instance()->removeEventFilter(this); }

  struct Painted {
    int Count = 0;
    QString Text;  // a label's or a button's text
    int Value = 0; // a progress bar's position
  };
  Painted Of(const QWidget* w) const {
    const auto it = painted_.find(w);
    return it == painted_.end() ? Painted{} : it->second;
  }
  // A hidden loading window or panel: what it covered (screen coordinates).
  struct Hidden {
    int Seq = 0;
    QString Name;
    QRect Covered;
  };
  const std::vector<Hidden>& Hides() const { return hides_; }
  // What reaches the screen of Window from what it painted after the event
  // Seq (screen coordinates): the regions its controls painted, and the
  // opaque controls, which the window leaves out when it paints itself, as
  // the window's buffer still holds them.
  QRegion PaintedSince(const QWidget* window, int seq) const {
    QRegion region;
    for (const Paint& p : paints_) {
      if (p.Seq > seq && p.Window == window) region += p.Region;
    }
    if (region.isEmpty()) return region;
    for (const QWidget* c : window->findChildren<QWidget*>()) {
      if (c->isVisible() && (c->autoFillBackground() || c->testAttribute(Qt::WA_OpaquePaintEvent))) {
        region += QRect(c->mapToGlobal(QPoint(0, 0)), c->size());
      }
    }
    return region;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint) {
      Painted& p = painted_[w];
      ++p.Count;
      if (const auto* label = qobject_cast<QLabel*>(watched)) p.Text = label->text();
      if (const auto* button = qobject_cast<QAbstractButton*>(watched)) p.Text = button->text();
      if (const auto* bar = qobject_cast<QProgressBar*>(watched)) p.Value = bar->value();
      const QRegion region = static_cast<QPaintEvent*>(event)->region();
      paints_.push_back({++seq_, w->window(), region.translated(w->mapToGlobal(QPoint(0, 0)))});
    } else if (event->type() == QEvent::Hide && (w->objectName() == "LoadingWindow" || w->objectName() == "Panel3")) {
      hides_.push_back({++seq_, w->objectName(), QRect(w->mapToGlobal(QPoint(0, 0)), w->size())});
    }
    return false;
  }

 private:
  struct Paint {
    int Seq;
    const QWidget* Window;
    QRegion Region;
  };
  std::map<const QWidget*, Painted> painted_;
  std::vector<Paint> paints_;
  std::vector<Hidden> hides_;
  int seq_ = 0;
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

// At every pause of the board layers: the main window has been painted, a
// shown loading window and the loading panel with what they show now, and
// the main window has painted again what a loading window or the panel
// covered before it was hidden. At the start (two loading windows and the
// panel) and by "Laden" (one loading window).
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
  size_t hidesLookedAt = 0;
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
    for (; hidesLookedAt < log.Hides().size(); ++hidesLookedAt) {
      const PaintLog::Hidden& hide = log.Hides()[hidesLookedAt];
      const QRegion uncovered = QRegion(hide.Covered & QRect(form.mapToGlobal(QPoint(0, 0)), form.size()));
      if (!(uncovered - log.PaintedSince(&form, hide.Seq)).isEmpty()) {
        fault(&form, "not painted again where " + hide.Name + " was");
      }
    }
  });
  StartMainWindow(form);
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(log.Hides().size(), 3u);
  form.Button38Click();  // "Laden"
  EXPECT_EQ(log.Hides().size(), 4u);
  platform::SetLoadingWindowFactory(previous);

  EXPECT_GT(loadingPauses, 0);
  EXPECT_GT(panelPauses, 0);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

class ScreenTwoBoards : public WindowFixture {
 protected:
  ScreenTwoBoards() : WindowFixture({Profile("standard"), Profile("standard")}) {}
};

// The board list and the board shown for its new entry are on the screen
// before the next board's open holds the GUI thread: at the first pause of
// the second board's open, the list has been painted with the first board's
// entry and the identity panel with the first board's values (the ones the
// window shows for it once the start is over).
TEST_F(ScreenTwoBoards, TheListAndTheBoardAreOnTheScreenBeforeTheNextBoardOpens) {
  app::QtLoadingWindowFactory factory;
  platform::LoadingWindowFactory* previous = platform::SetLoadingWindowFactory(&factory);
  TForm1& form = CreateWindows();
  PaintLog log;
  const std::vector<QWidget*> identity = {form.lblCardName, form.lblCardSerial, form.lblHardwareRevision,
                                          form.lblHWExtensions, form.lblSWExtensions};
  // Name and the text it was painted with last, at that pause.
  std::map<std::string, std::string> atPause;
  bool looked = false;
  const auto painted = [&](const QWidget* w) {
    const PaintLog::Painted p = log.Of(w);
    return p.Count == 0 ? std::string("(never painted)") : p.Text.toStdString();
  };
  const PauseWatch watch([&] {
    if (looked || form.EntryCount() != 1 || Sim(1).AccessCount() == 0) return;
    looked = true;
    const QRadioButton* entry = form.RadioGroup1->Button(0);
    atPause["entry"] = painted(entry);
    // Laid out in the list's frame, not where a new control starts.
    const bool placed = !entry->geometry().isEmpty() && form.RadioGroup1->contentsRect().contains(entry->geometry());
    atPause["entry place"] = placed ? "in the list" : "outside the list";
    for (const QWidget* w : identity) atPause[w->objectName().toStdString()] = painted(w);
  });
  StartMainWindow(form);
  platform::SetLoadingWindowFactory(previous);
  ASSERT_EQ(form.EntryCount(), 2);
  ASSERT_TRUE(looked) << "no pause in the second board's open";

  std::map<std::string, std::string> first;
  first["entry"] = form.RadioGroup1->Button(0)->text().toStdString();
  first["entry place"] = "in the list";
  for (const QWidget* w : identity) {
    first[w->objectName().toStdString()] = qobject_cast<const QLabel*>(w)->text().toStdString();
  }
  EXPECT_NE(first["lblCardName"], "---");
  EXPECT_EQ(atPause, first);
}

TEST(ShowAndPaint, PaintsAWindowAtOnceAndAControlOfAShownWindow) {
  EnsureApplication();
  QWidget window;
  window.resize(200, 100);
  auto* control = new QLabel("Lade Karte 0", &window);
  control->setGeometry(10, 10, 180, 20);
  control->hide();
  PaintLog log;
  // A polling timer that is due: its handler waits for the message loop,
  // as it may not run in the middle of a download.
  QTimer due;
  bool ticked = false;
  QObject::connect(&due, &QTimer::timeout, [&ticked] { ticked = true; });
  due.start(0);
  app::ShowAndPaint(window);
  EXPECT_TRUE(window.windowHandle()->isExposed());
  EXPECT_GT(log.Of(&window).Count, 0);
  EXPECT_FALSE(ticked);
  const int before = log.Of(control).Count;
  app::ShowAndPaint(*control);
  EXPECT_GT(log.Of(control).Count, before);
  EXPECT_EQ(log.Of(control).Text, "Lade Karte 0");
}

// ---- dialogs above the program's windows --------------------------------------

// Each dialog the modal seam shows is owned by the program's top-most shown
// window, so the window manager stacks it above all of them: above the
// bit-pattern window while that is shown (it stays above every window),
// above a dialog it is shown from, else above the main window. The active
// window does not decide it: another program's window, activated after the
// bit-pattern window showed, stands in the way of no dialog.
TEST_F(ScreenStart, EveryDialogIsOwnedByTheTopMostWindowOfTheProgram) {
  TForm1& form = StartUp();
  app::QtUserNotice notice;  // message boxes through the seam as well
  platform::UserNotice* previous = platform::SetUserNotice(&notice);
  form.chkShowBinary->setChecked(true);
  form.Button1Click();
  form.Button2Click();
  ASSERT_TRUE(Binary->isVisible());
  ASSERT_TRUE(Binary->windowFlags() & Qt::WindowStaysOnTopHint);
  // Stands in for another program's window the user goes to.
  QWidget other;
  other.setObjectName("OtherProgram");
  other.setWindowTitle("xterm");
  other.resize(300, 200);
  other.show();
  other.activateWindow();
  ProcessEvents();
  ASSERT_EQ(QApplication::activeWindow(), &other);
  modals.OnShow = [](QDialog& dialog) {
    if (dialog.objectName() != "FormHelp") return;
    dialog.show();
    platform::ShowUserMessage("aus der Hilfe");
    dialog.hide();
  };
  form.Button5Click(form.Button[5]);  // "..." beside "Kanal 00"
  form.Button4Click();                // "Hilfe"
  platform::ShowUserMessage("über Binary");
  other.hide();  // the stand-in is no window of the program
  Binary->hide();
  form.Button5Click(form.Button[5]);
  platform::ShowUserMessage("über dem Hauptfenster");
  platform::SetUserNotice(previous);

  std::vector<std::string> owners;
  for (const ModalRecorder::Shown& d : modals.Dialogs) owners.push_back((d.ObjectName + " > " + d.Owner).toStdString());
  const std::vector<std::string> expected = {"ChannelSettings > Binary", "FormHelp > Binary", "MessageBox > FormHelp",
                                             "MessageBox > Binary", "ChannelSettings > Form1", "MessageBox > Form1"};
  EXPECT_EQ(owners, expected);
}

// ---- track bars --------------------------------------------------------------

// The D/A track bars show the position by the thumb alone: the groove has no
// fill, so it looks the same at +10 V (thumb at the top) as at -10 V (at the
// bottom) away from the thumb, where a fill up to the thumb would colour it
// at one end only.
TEST_F(ScreenStart, TrackBarGroovesHaveNoFillAtEitherEnd) {
  TForm1& form = CreateWindows();
  form.show();
  QSlider* bar = form.TrackBar[1];
  const auto look = [bar](int position) {
    bar->setValue(position);
    return bar->grab().toImage();
  };
  const QImage top = look(-1000), bottom = look(1000);
  ASSERT_EQ(top.size(), bottom.size());
  EXPECT_NE(top, bottom) << "the thumb moves";
  // The middle third of the height, where neither thumb lies.
  const int h = top.height();
  std::vector<std::string> differ;
  for (int y = h / 3; y < 2 * h / 3; ++y) {
    for (int x = 0; x < top.width(); ++x) {
      if (top.pixel(x, y) != bottom.pixel(x, y)) differ.push_back(std::to_string(x) + "," + std::to_string(y));
    }
  }
  EXPECT_TRUE(differ.empty()) << differ.size() << " pixels differ, first " << differ.front();
}

// ---- texts that show whole ---------------------------------------------------

// The part of a control that its parents leave to it: a control reaching
// beyond its parent is cut off there. A page of a page control fills it.
QSize VisibleSize(const QWidget* w) {
  QRect visible = w->rect();
  QPoint origin;  // w's position in the parent looked at
  for (const QWidget* child = w; !child->isWindow() && child->parentWidget() != nullptr;
       child = child->parentWidget()) {
    const QWidget* parent = child->parentWidget();
    origin += child->pos();
    const bool page = qobject_cast<const QStackedWidget*>(parent->parentWidget()) != nullptr;
    visible &= QRect(-origin, page ? parent->parentWidget()->size() : parent->size());
  }
  return visible.size();
}

// The room a control's text needs against the room it has, for each control
// with a text: labels (and the status panels) and check boxes and radio
// buttons by their own size hint, push buttons as the style sizes a button
// for its text (without the style's minimum width), group boxes by their
// title and the items laid out in them, lists by their widest item.
void CollectMisfits(QWidget* window, std::vector<std::string>& misfits) {
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  // Hidden windows and controls are laid out as they would be shown.
  for (QWidget* w : widgets) {
    if (w->layout() == nullptr) continue;
    w->layout()->invalidate();
    w->layout()->activate();
  }
  for (const QWidget* w : widgets) {
    QString text;
    QSize need;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      text = label->text();
      need = label->sizeHint();
    } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
      text = button->text();
      const QStyle* style = button->style();
      QStyleOptionButton option;
      option.initFrom(button);
      const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
      const QFontMetrics metrics = button->fontMetrics();
      need = QSize(metrics.horizontalAdvance(text) + style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) + frame,
                   metrics.height() + frame);
    } else if (qobject_cast<const QCheckBox*>(w) != nullptr || qobject_cast<const QRadioButton*>(w) != nullptr) {
      text = static_cast<const QAbstractButton*>(w)->text();
      need = w->sizeHint();
    } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
      text = box->title();
      need = box->minimumSizeHint();
    } else if (const auto* list = qobject_cast<const QComboBox*>(w)) {
      for (int i = 0; i < list->count(); ++i) text += (i > 0 ? "|" : "") + list->itemText(i);
      need = QSize(list->sizeHint().width(), 0);
    }
    if (text.trimmed().isEmpty()) continue;
    const QSize has = VisibleSize(w);
    if (need.width() > has.width() || need.height() > has.height()) {
      misfits.push_back(NameOf(w).toStdString() + " \"" + text.toStdString() + "\": needs " +
                        std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                        std::to_string(has.width()) + "x" + std::to_string(has.height()));
    }
  }
}

std::vector<std::string> Misfits() {
  // Entries added to a shown board list show with the next events.
  QApplication::processEvents();
  std::vector<std::string> misfits;
  for (QWidget* window : std::initializer_list<QWidget*>{Form1, FormHelp, Binary, ChannelSettings}) {
    CollectMisfits(window, misfits);
  }
  return misfits;
}

// Four boards of one profile: the board list full, the first board shown;
// the first board's download inside the open fails, so the loading panel
// carries its caption.
class ScreenTexts : public WindowFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  ScreenTexts() : WindowFixture(std::vector<sim::BoardProfile>(4, Profile(GetParam()))) {}
};

TEST_P(ScreenTexts, EveryTextOfTheFourWindowsShowsWhole) {
  Sim(0).Fault().WrongChecksums = 2;
  TForm1& form = CreateWindows();
  form.show();  // the pages laid out
  std::vector<std::string> misfits = Misfits();
  EXPECT_TRUE(misfits.empty()) << "before a board is shown:\n" << ::testing::PrintToString(misfits);

  StartMainWindow(form);
  ASSERT_EQ(form.EntryCount(), 4);
  ASSERT_FALSE(form.Panel3->text().isEmpty());
  misfits = Misfits();
  EXPECT_TRUE(misfits.empty()) << "with the board shown:\n" << ::testing::PrintToString(misfits);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ScreenTexts, ::testing::Values("standard", "velta8", "rqcount", "zentrix", "newgen"));

TEST_F(ScreenStart, WindowsUseTheProgramsFont) {
  CreateWindows();
  for (const QWidget* w : std::initializer_list<const QWidget*>{Form1, Form1->Button37, Form1->StatusPanel[4], FormHelp,
                                                                Binary, ChannelSettings->ComboBox1}) {
    const QFontInfo font = w->fontInfo();
    EXPECT_EQ(font.family(), app::kWindowFontFamily) << NameOf(w).toStdString();
    EXPECT_EQ(font.pixelSize(), app::kWindowFontPixelSize) << NameOf(w).toStdString();
  }
}

}  // namespace
