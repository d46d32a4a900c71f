#pragma once
// The help window: the program's help text in a memo above an OK button,
// shown modally by the main window's "Hilfe" button.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TFormHelp : public QDialog {
  Q_OBJECT

 public:
  explicit TFormHelp(QWidget* parent = nullptr);

  // "OK": ends the modal display.
  void Button1Click(QObject* Sender = nullptr);

  QPlainTextEdit* Memo1;
  QPushButton* Button1;
};
