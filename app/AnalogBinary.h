#pragma once
// The bit-pattern window: the raw code of each of the 32 A/D channels as a
// pattern of bits, in four blocks of eight channels. It has no handlers; the
// main window's value polling shows, fills and hides it. It stays above
// every other window, other programs' too, and below the program's dialogs,
// which are owned by it while it shows.
#include <QWidget>
#include <array>

class QGroupBox;
class QLabel;

class TBinary : public QWidget {
  Q_OBJECT

 public:
  explicit TBinary(QWidget* parent = nullptr);

  // Label[n] (n = 1..32) is the control Labeln and shows channel n - 1;
  // Label[0] is unused.
  std::array<QLabel*, 33> Label{};
  std::array<QGroupBox*, 4> Blocks{};
};

inline constexpr const char* kBinaryStartText = "0000 0000-0000 0000-0000 0000";
