#include "ZadeDidoHilfe.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "QtViews.h"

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

  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(529, 484, 83, 25);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

void TFormHelp::Button1Click(QObject*) { accept(); }
