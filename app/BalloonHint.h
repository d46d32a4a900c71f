#pragma once
// A balloon tool tip attached to one control: a title with an icon above a
// text, in chosen colours, shown while the pointer rests over the control and
// hidden when it leaves. One balloon serves any number of calls: each call
// replaces its contents, so balloon windows never pile up.
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

class QLabel;

class TBalloonHint : public QFrame {
  Q_OBJECT

 public:
  // Icons by number, taken modulo 4.
  enum Icon { NoIcon = 0, Information = 1, Warning = 2, Error = 3 };

  explicit TBalloonHint(QWidget* owner);

  // Attaches the balloon to Tool (replacing an earlier tool), gives it its
  // contents and shows it at once when the pointer already rests over Tool.
  void ShowFor(QWidget* tool, int icon, const QString& title, const QString& text, const QColor& background,
               const QColor& textColour);

  QWidget* Tool() const { return tool_; }
  int IconNumber() const { return icon_; }
  QString Title() const;
  // The text exactly as given (line breaks included).
  QString Text() const { return text_; }
  QColor Background() const;
  QColor TextColour() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();

  QPointer<QWidget> tool_;
  QLabel* iconLabel_;
  QLabel* titleLabel_;
  QLabel* textLabel_;
  QString text_;
  int icon_ = 0;
};
