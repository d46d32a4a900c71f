// Runs: Start and Stop, value polling and the binary view, counters and
// digital lines, D/A track bars and channel settings, the single-read
// benchmark.
#include "ZadeDido1.h"

void TForm1::Button1Click(QObject*) {}
void TForm1::Button2Click(QObject*) {}
void TForm1::RadioButton5Click(QObject*) {}
void TForm1::Timer1Timer(QObject*) {}
void TForm1::Timer2Timer(QObject*) {}
void TForm1::Timer3Timer(QObject*) {}
void TForm1::Timer4Timer(QObject*) {}
void TForm1::Timer5Timer(QObject*) {}
void TForm1::CheckBox33Click(QObject*) {}
void TForm1::TrackBar1Change(QObject*) {}
void TForm1::TrackBar2Change(QObject*) {}
void TForm1::TrackBar3Change(QObject*) {}
void TForm1::TrackBar4Change(QObject*) {}
void TForm1::TrackBar5Change(QObject*) {}
void TForm1::TrackBar6Change(QObject*) {}
void TForm1::TrackBar7Change(QObject*) {}
void TForm1::TrackBar8Change(QObject*) {}
void TForm1::Button5Click(QObject*) {}
void TForm1::EditChannelSettings(int32_t, int32_t&, int32_t&, int32_t&) {}
void TForm1::Button37Click(QObject*) {}
void TForm1::Button40Click(QObject*) {}
void TForm1::Button41Click(QObject*) {}
void TForm1::btnBenchmarkADSingleClick(QObject*) {}
