/*
 * Fills and places one frameless tip window for whichever control was last handed to ShowFor.
 * ShowFor moves the event filter to that control, then sets colours, icon and texts and sizes the
 * balloon. From then on eventFilter drives it: Enter leads to Place, while Leave, Hide or a mouse
 * press hides it. Both paths share tool_, which Place dereferences unchecked, so its callers must
 * first know it is set.
 */
#include "app/BalloonHint.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

TBalloonHint::TBalloonHint(QWidget* owner) : QFrame(owner, Qt::ToolTip | Qt::FramelessWindowHint) {
  setObjectName("BalloonHint");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setAutoFillBackground(true);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(8, 6, 10, 8);
  layout->setHorizontalSpacing(6);
  iconLabel_ = new QLabel(this);
  titleLabel_ = new QLabel(this);
  titleLabel_->setObjectName("BalloonTitle");
  QFont bold = titleLabel_->font();
  bold.setBold(true);
  titleLabel_->setFont(bold);
  textLabel_ = new QLabel(this);
  textLabel_->setObjectName("BalloonText");
  textLabel_->setTextFormat(Qt::PlainText);
  layout->addWidget(iconLabel_, 0, 0);
  layout->addWidget(titleLabel_, 0, 1);
  layout->addWidget(textLabel_, 1, 1);
}

void TBalloonHint::ShowFor(QWidget* tool, int icon, const QString& title, const QString& text,
                           const QColor& background, const QColor& textColour) {
  // The filter moves only when the tool changes. tool_ is a QPointer, so it reads null once the
  // old control is destroyed.
  if (tool_ != tool) {
    if (tool_) tool_->removeEventFilter(this);
    tool_ = tool;
    if (tool_) tool_->installEventFilter(this);
  }
  QPalette colours = palette();
  colours.setColor(QPalette::Window, background);
  colours.setColor(QPalette::WindowText, textColour);
  setPalette(colours);

  // C++ % keeps the sign, hence the second step: -1 gives 3 (Error), 5 gives 1 (Information).
  icon_ = ((icon % 4) + 4) % 4;
  static constexpr QStyle::StandardPixmap kIcons[4] = {QStyle::SP_CustomBase, QStyle::SP_MessageBoxInformation,
                                                       QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical};
  if (icon_ == NoIcon) {
    iconLabel_->clear();
    iconLabel_->hide();
  } else {
    iconLabel_->setPixmap(style()->standardIcon(kIcons[icon_]).pixmap(16, 16));
    iconLabel_->show();
  }
  titleLabel_->setText(title);
  text_ = text;
  // The text's carriage returns only end lines; the label shows each line once.
  QString shown = text;
  // Removed before the trimming loop, which would otherwise stop at a return between line feeds:
  // "A\r\n\r\n" becomes "A".
  shown.remove(QChar('\r'));
  while (shown.endsWith(QChar('\n'))) shown.chop(1);
  textLabel_->setText(shown);
  textLabel_->setVisible(!shown.isEmpty());
  adjustSize();
  // A pointer already inside the tool sends no new Enter, so the balloon is placed here, after
  // adjustSize has settled the width that Place centres on.
  if (tool_ && tool_->isVisible() && tool_->rect().contains(tool_->mapFromGlobal(QCursor::pos()))) Place();
}

QString TBalloonHint::Title() const { return titleLabel_->text(); }
QColor TBalloonHint::Background() const { return palette().color(QPalette::Window); }
QColor TBalloonHint::TextColour() const { return palette().color(QPalette::WindowText); }

void TBalloonHint::Place() {
  // Centred under the tool.
  const QPoint bottom = tool_->mapToGlobal(QPoint(tool_->width() / 2, tool_->height()));
  // A 160-pixel balloon under a 100-pixel tool starts 30 pixels left of the tool's edge.
  move(bottom.x() - width() / 2, bottom.y() + 2);
  show();
  raise();
}

bool TBalloonHint::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tool_) {
    switch (event->type()) {
      case QEvent::Enter:
        Place();
        break;
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
        hide();
        break;
      default:
        break;
    }
  }
  return QFrame::eventFilter(watched, event);
}
