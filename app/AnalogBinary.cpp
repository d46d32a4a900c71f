#include "app/AnalogBinary.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/QtViews.h"

// A tool window that stays on top: the window manager keeps it above every
// other window, other programs' too, so the bit patterns stay in sight
// while the user works elsewhere. It is owned by the main window once the
// windows exist. The program's dialogs still stand above it, as the modal
// seam makes it their owner while it shows.
TBinary::TBinary(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("Binary");
  setWindowTitle("Binary");
  setFont(app::WindowFont());
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  // Two rows of two blocks: channels 0..7 top left, 8..15 top right,
  // 16..23 bottom left, 24..31 bottom right.
  auto* grid = new QGridLayout(this);
  static constexpr const char* kHeadings[4] = {"Kanal 0..7", "Kanal 8..15", "Kanal 16..23", "Kanal 24..31"};
  for (int block = 0; block < 4; ++block) {
    auto* box = new QGroupBox(kHeadings[block], this);
    auto* rows = new QVBoxLayout(box);
    for (int i = 0; i < 8; ++i) {
      const int n = block * 8 + i + 1;
      auto* label = new QLabel(kBinaryStartText, box);
      label->setObjectName(QString("Label%1").arg(n));
      label->setFont(fixed);
      rows->addWidget(label);
      Label[static_cast<size_t>(n)] = label;
    }
    grid->addWidget(box, block / 2, block % 2);
    Blocks[static_cast<size_t>(block)] = box;
  }
  adjustSize();
  app::CentreOnScreen(*this);
}
