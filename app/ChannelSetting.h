#pragma once
// The channel-settings dialog: gain, voltage range and oversampling of one
// A/D channel, each a drop-down list whose item index is the setting.
#include <QDialog>

class QComboBox;
class QPushButton;

class TChannelSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TChannelSettings(QWidget* parent = nullptr);

  // "OK": ends the modal display; the caller reads the lists afterwards.
  void Button1Click(QObject* Sender = nullptr);

  QComboBox* ComboBox1;  // gain index 0..3
  QComboBox* ComboBox2;  // polarity 0 unipolar, 1 bipolar
  QComboBox* ComboBox3;  // oversampling index 0..4
  QPushButton* Button1;
};
