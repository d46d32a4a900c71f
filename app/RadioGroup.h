#pragma once
// A framed group of radio buttons built from a list of items, with one
// selected item index (-1 for none). Each item can carry an integer tag. A
// change of the selection, by the user or by the program, emits Click once;
// setting the index it already has emits nothing. An item's text is shown as
// it stands: an "&" in it is no shortcut mark.
#include <QGroupBox>
#include <QStringList>
#include <cstdint>
#include <vector>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

  int Count() const { return static_cast<int>(buttons_.size()); }
  QString Item(int index) const;
  QStringList Items() const;
  int32_t Tag(int index) const;
  void AddItem(const QString& text, int32_t tag = 0);
  // Removes every item; the selection becomes -1 without a Click.
  void ClearItems();

  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Button(int index) const;

 signals:
  void Click();

 private:
  void Toggled();

  QVBoxLayout* layout_;
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
  QStringList items_;
  std::vector<int32_t> tags_;
  int index_ = -1;
};
