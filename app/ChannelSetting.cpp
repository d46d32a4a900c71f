/*
 * Builds a fixed-size dialog of three labelled drop-down lists and an OK button. The constructor
 * fills the lists from one table and connects the button to Button1Click, which accepts the dialog
 * without reading the lists. The choices therefore stay in the combo boxes, where they can be read
 * after the dialog closes.
 */
#include "app/ChannelSetting.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/QtViews.h"

namespace {

struct SettingRow {
  const char* Label;
  QStringList Items;
};

}  // namespace

TChannelSettings::TChannelSettings(QWidget* parent) : QDialog(parent) {
  setObjectName("ChannelSettings");
  setWindowTitle("ChannelSettings");
  setFont(app::WindowFont());
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  // Item order carries meaning, because the index is the setting: "4x Oversampling" is index 2.
  const SettingRow rows[3] = {
      {"Verstärkung",
       {"keine Verstärkung ", "2x/10x Verstärkung", "4x/100x Verstärkung", "8x/1000x Verstärkung"}},
      {"Spannungsbereich", {"unipolar (0..10V)", "bipolar (-10..10V)"}},
      {"Oversampling",
       {"kein Oversampling", "2x Oversampling", "4x Oversampling", "8x Oversampling", "16x Oversampling"}},
  };
  // Must follow the order of rows: r = 1 stores the voltage range list in ComboBox2.
  QComboBox** lists[3] = {&ComboBox1, &ComboBox2, &ComboBox3};

  auto* grid = new QGridLayout(this);
  for (int r = 0; r < 3; ++r) {
    auto* label = new QLabel(rows[r].Label, this);
    // Not editable: the list accepts only its items.
    auto* list = new QComboBox(this);
    list->setObjectName(QString("ComboBox%1").arg(r + 1));
    list->addItems(rows[r].Items);
    list->setMinimumWidth(180);
    grid->addWidget(label, r, 0);
    grid->addWidget(list, r, 1);
    *lists[r] = list;
  }
  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  grid->addWidget(Button1, 3, 1, Qt::AlignRight);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

  adjustSize();
  // Freezes the size adjustSize has just computed from the finished layout.
  setFixedSize(size());
  app::CentreOnScreen(*this);
}

void TChannelSettings::Button1Click(QObject*) { accept(); }
