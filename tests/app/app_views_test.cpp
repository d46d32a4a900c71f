// The Qt views of the platform's message box and loading window, and the
// radio group's change rule that the board list and the option groups use.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>

#include "app/QtViews.h"
#include "app/RadioGroup.h"
#include "tests/app/WindowFixture.h"
#include "bringup/Splash.h"

namespace {

// Two tests put a Qt view into its platform slot, drive it through platform and bring-up calls,
// read back the widgets that appear and then return the slot to its previous holder. The message
// boxes are read from the records the fixture keeps in modals, the loading window from the
// application's own widget list. The third test needs no slot: it counts the Click signals of a
// radio group while its selection changes.
class ViewsTest : public WindowFixture {};

// Qt lists hidden top-level widgets as well, so nullptr means that the window is gone, not just
// out of sight.
QWidget* TopLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name) return w;
  }
  return nullptr;
}

TEST_F(ViewsTest, MessageBoxIsModalWithTheTitleWhenNoCaptionIsGiven) {
  app::QtUserNotice notice;
  platform::UserNotice* previous = platform::SetUserNotice(&notice);
  platform::ShowUserMessage("Fehler: Datei /x/KX4KRNL.QPCI nicht gefunden");
  platform::ShowUserMessage("Überlauf", "Talvisto");
  // A board's name can hold markup; a message shows it as it stands.
  std::vector<Qt::TextFormat> formats;
  // Set after the first two messages, so formats gets one entry, the third message's. The cast
  // holds only while the dialogs shown from here on are QMessageBox objects.
  modals.OnShow = [&formats](QDialog& d) { formats.push_back(static_cast<QMessageBox&>(d).textFormat()); };
  platform::ShowUserMessage("Karte 0 (Z & <i>4</i>) hat den Wert nicht geschrieben");
  platform::SetUserNotice(previous);
  EXPECT_EQ(formats, std::vector<Qt::TextFormat>{Qt::PlainText});

  ASSERT_EQ(modals.Dialogs.size(), 3u);
  EXPECT_EQ(modals.Dialogs[2].Text, "Karte 0 (Z & <i>4</i>) hat den Wert nicht geschrieben");
  EXPECT_EQ(modals.Dialogs[0].Title, "Zadedidoramm für Talvisto PCI/USB-Serie");
  EXPECT_EQ(modals.Dialogs[0].Text, "Fehler: Datei /x/KX4KRNL.QPCI nicht gefunden");
  EXPECT_EQ(modals.Dialogs[1].Title, "Talvisto");
  EXPECT_EQ(modals.Dialogs[1].Text, "Überlauf");
}

TEST_F(ViewsTest, LoadingWindowShowsTheBuiltInPictureAboveBarAndStatusLine) {
  app::QtLoadingWindowFactory factory;
  platform::LoadingWindowFactory* previous = platform::SetLoadingWindowFactory(&factory);
  {
    // The inner block ends the splash before the factory that made its window, and the lookup
    // after the block then shows that the window went with it.
    TSplashScreen splash;
    splash.Reset();
    splash.SetStatusText("Lade Kernel");
    splash.SetProgress(40);
    splash.Show();
    QWidget* window = TopLevel("LoadingWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // The sizes are the bring-up layer's: picture area above the info panel.
    EXPECT_EQ(window->size(), QSize(kSplashImageWidth, kSplashImageHeight + kSplashInfoPanelHeight));
    const auto* image = window->findChild<QLabel*>("Image");
    EXPECT_EQ(image->geometry(), QRect(0, 0, kSplashImageWidth, kSplashImageHeight));
    EXPECT_EQ(image->pixmap().size(), QSize(kBuiltInLogoWidth, kBuiltInLogoHeight));
    const auto* bar = window->findChild<QProgressBar*>("ProgressBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 40);
    EXPECT_GE(bar->y(), kSplashImageHeight);
    EXPECT_EQ(window->findChild<QLabel*>("StatusBar")->text(), "Lade Kernel");
    splash.Hide();
    EXPECT_FALSE(window->isVisible());
  }
  EXPECT_EQ(TopLevel("LoadingWindow"), nullptr);
  platform::SetLoadingWindowFactory(previous);
}

TEST_F(ViewsTest, RadioGroupClicksOnceForEachRealChangeOfItsSelection) {
  TRadioGroup group("Messkarte", {}, nullptr);
  QSignalSpy clicks(&group, &TRadioGroup::Click);
  group.AddItem("vexaPCI/HS", 0);
  group.AddItem("ZENTRIX/PCI", 2);
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(clicks.count(), 0);

  group.SetItemIndex(1);
  EXPECT_EQ(clicks.count(), 1);
  // A tag is the caller's number, apart from the index: the item at index 1 carries tag 2.
  EXPECT_EQ(group.Tag(group.ItemIndex()), 2);
  group.SetItemIndex(1);  // no change, no click
  EXPECT_EQ(clicks.count(), 1);
  group.Button(0)->click();  // the user's choice
  EXPECT_EQ(group.ItemIndex(), 0);
  EXPECT_EQ(clicks.count(), 2);
  group.SetItemIndex(-1);
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(clicks.count(), 3);

  // Selecting item 0 from -1 is the fourth click. ClearItems then takes the index from 0 back to
  // -1 without a fifth.
  group.SetItemIndex(0);
  group.ClearItems();
  EXPECT_EQ(group.Count(), 0);
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(clicks.count(), 4);
}

}  // namespace
