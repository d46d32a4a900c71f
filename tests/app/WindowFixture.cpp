/*
 * Lets window tests run without a user and, by default, without a display: one QApplication serves
 * the whole process, and dialogs and beeps go to a recorder. The windows sit on top of the board
 * fixture and are built only when a test asks for them, between resets of the window units.
 */
#include "tests/app/WindowFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QWindow>
#include <cstdlib>

#include "app/Modal.h"
#include "app/QtViews.h"
#include "functions/REALTIME_SETTINGS.h"

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  // Must precede the QApplication constructor, which picks the platform; a value already in the
  // environment wins.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Lives until the test program ends; the arguments must outlive it.
  static int argc = 1;
  static char name[] = "kx4-window-test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
  app::SetApplicationTitle(QString::fromUtf8(app::kApplicationTitle));
}

sim::BoardProfile WithFlash(const char* base, const std::function<void(sim::FlashProfile&)>& edit) {
  sim::FlashProfile flash = sim::TypicalFlashProfile();
  edit(flash);
  // The base name must be a known profile, since the lookup result is dereferenced directly.
  sim::BoardProfile profile = *sim::FindProfile(base);
  const sim::BoardInfoBytes block = sim::BuildBoardInfoBlock(flash);
  profile.InfoBlock.assign(block.begin(), block.end());
  return profile;
}

void ResetWindowUnits() {
  ResetZadeDido1();
  ResetRealtimeFunctionLists();
}

ModalRecorder::ModalRecorder() {
  app::SetModalRunner([this](QDialog& dialog) {
    Shown shown{dialog.objectName(), dialog.windowTitle(), {}, {}};
    if (const auto* box = qobject_cast<QMessageBox*>(&dialog)) shown.Text = box->text();
    // A dialog without a native window yet has no handle, so its recorded owner stays empty.
    const QWindow* owner = dialog.windowHandle() != nullptr ? dialog.windowHandle()->transientParent() : nullptr;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
      if (owner != nullptr && w->windowHandle() == owner) shown.Owner = w->objectName();
    }
    Dialogs.push_back(shown);
    // Runs after the entry is stored, so changes the hook makes to the dialog are not recorded.
    if (OnShow) OnShow(dialog);
    dialog.done(QDialog::Accepted);
  });
  app::SetBeepRunner([this](uint32_t type) { Beeps.push_back(type); });
}

// The runners capture this object, so they must not outlive it.
ModalRecorder::~ModalRecorder() {
  app::SetModalRunner({});
  app::SetBeepRunner({});
}

WindowFixture::WindowFixture(const std::vector<sim::BoardProfile>& profiles) : BoardFixture(profiles) {
  EnsureApplication();
}

WindowFixture::~WindowFixture() = default;

void WindowFixture::SetUp() {
  BoardFixture::SetUp();
  ResetWindowUnits();
}

void WindowFixture::TearDown() {
  // Windows go first, while the units and boards they were built on are still up.
  DestroyWindows();
  ResetWindowUnits();
  BoardFixture::TearDown();
}

TForm1& WindowFixture::CreateWindows() {
  // A second call fails the test but carries on with the existing windows.
  EXPECT_EQ(windows_, nullptr) << "the windows exist already";
  if (!windows_) windows_ = std::make_unique<TApplicationWindows>();
  return *Form1;
}

TForm1& WindowFixture::StartUp() {
  TForm1& form = CreateWindows();
  StartMainWindow(form);
  return form;
}

TForm1& WindowFixture::Form() {
  if (!windows_) CreateWindows();
  return *Form1;
}

void WindowFixture::DestroyWindows() { windows_.reset(); }

void WindowFixture::ProcessEvents() { QApplication::processEvents(); }
