// Trims: the A/D trim potentiometers and the D/A fine gain and offset.
#include "ZadeDido1.h"

void TForm1::ADPoti0ValueChange(QObject*) {}
void TForm1::SetADPoti0BalanceUpClick(QObject*) {}
void TForm1::SetADPoti0BalanceDownClick(QObject*) {}
void TForm1::SetADPoti1BalanceUpClick(QObject*) {}
void TForm1::SetADPoti1BalanceDownClick(QObject*) {}
void TForm1::SetADPoti2BalanceUpClick(QObject*) {}
void TForm1::SetADPoti2BalanceDownClick(QObject*) {}
void TForm1::SetADPoti3BalanceUpClick(QObject*) {}
void TForm1::SetADPoti3BalanceDownClick(QObject*) {}
void TForm1::SaveADPotiClick(QObject*) {}
void TForm1::ResetADPotiClick(QObject*) {}
void TForm1::Button39Click(QObject*) {}
void TForm1::cbbADCConverterChange(QObject*) {}
void TForm1::ComboBox3Change(QObject*) {}
void TForm1::FineGainDAC_UpClick(QObject*) {}
void TForm1::FineGainDAC_DownClick(QObject*) {}
void TForm1::OffsetDAC_UpClick(QObject*) {}
void TForm1::OffsetDAC_DownClick(QObject*) {}
void TForm1::SaveDAAbgleichClick(QObject*) {}
void TForm1::btnDAAbgleichDefaultClick(QObject*) {}
void TForm1::btnDAAbgleichResetClick(QObject*) {}
void TForm1::btnADCorrectionValueClick(QObject*) {}
void TForm1::grpPCM_ADC0_Click(QObject*) {}
void TForm1::grpPCM_ADC1_Click(QObject*) {}
