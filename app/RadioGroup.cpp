#include "app/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), layout_(new QVBoxLayout(this)), group_(new QButtonGroup(this)) {
  // Items close together, so that two of them fit under the caption of a
  // group 64 pixels high.
  layout_->setContentsMargins(8, 1, 8, 1);
  layout_->setSpacing(0);
  layout_->addStretch(1);
  for (const QString& item : items) AddItem(item);
}

QString TRadioGroup::Item(int index) const { return index >= 0 && index < Count() ? items_.at(index) : QString(); }

QStringList TRadioGroup::Items() const { return items_; }

int32_t TRadioGroup::Tag(int index) const {
  return index >= 0 && index < Count() ? tags_[static_cast<size_t>(index)] : 0;
}

QRadioButton* TRadioGroup::Button(int index) const {
  return index >= 0 && index < Count() ? buttons_[static_cast<size_t>(index)] : nullptr;
}

void TRadioGroup::AddItem(const QString& text, int32_t tag) {
  // A button takes "&" for its shortcut mark; "&&" shows one "&".
  auto* button = new QRadioButton(QString(text).replace('&', "&&"), this);
  group_->addButton(button, Count());
  // Before the stretch, so the items stay at the top of the frame.
  layout_->insertWidget(Count(), button);
  buttons_.push_back(button);
  items_.push_back(text);
  tags_.push_back(tag);
  connect(button, &QRadioButton::toggled, this, [this](bool) { Toggled(); });
}

void TRadioGroup::ClearItems() {
  index_ = -1;
  for (QRadioButton* b : buttons_) {
    group_->removeButton(b);
    delete b;
  }
  buttons_.clear();
  items_.clear();
  tags_.clear();
}

int TRadioGroup::ItemIndex() const { return index_; }

void TRadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= Count() || index == index_) return;
  if (index >= 0) {
    buttons_[static_cast<size_t>(index)]->setChecked(true);
  } else {
    // An exclusive group keeps one button checked; none is wanted here.
    group_->setExclusive(false);
    for (QRadioButton* b : buttons_) b->setChecked(false);
    group_->setExclusive(true);
  }
}

void TRadioGroup::Toggled() {
  int checked = -1;
  for (int i = 0; i < Count(); ++i) {
    if (buttons_[static_cast<size_t>(i)]->isChecked()) checked = i;
  }
  // A change of the checked button toggles two buttons; the first toggle
  // already sees the new one checked, so the second finds nothing changed.
  if (checked == index_) return;
  index_ = checked;
  emit Click();
}
