#include "app/ZadeDidoHilfe.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/QtViews.h"

TFormHelp::TFormHelp(QWidget* parent) : QDialog(parent) {
  setObjectName("FormHelp");
  setWindowTitle("Hilfe");
  setFont(app::WindowFont());
  // A fixed-size dialog frame.
  setFixedSize(620, 520);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setPlainText("Memo1");
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setGeometry(8, 8, 604, 464);
  // The help text is laid out in columns with blanks: a fixed-pitch font
  // keeps them straight (its 77 columns fit the memo's width at 9 points).
  QFont fixed("DejaVu Sans Mono", 9);
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  Memo1->setFont(fixed);

  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(529, 484, 83, 25);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

void TFormHelp::Button1Click(QObject*) { accept(); }
