// Draws the loading window's built-in picture (288 x 216): a signal
// processor with its pins over a blue ground, an input waveform running into
// it and its samples leaving it, and the family's name.
//   kx4_draw_logo <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QImage image(288, 216, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient ground(0, 0, 0, 216);
  ground.setColorAt(0, QColor(18, 44, 92));
  ground.setColorAt(1, QColor(6, 16, 38));
  p.fillRect(image.rect(), ground);

  // A faint measuring grid.
  p.setPen(QPen(QColor(255, 255, 255, 22), 1));
  for (int x = 0; x <= 288; x += 24) p.drawLine(x, 0, x, 216);
  for (int y = 0; y <= 216; y += 24) p.drawLine(0, y, 288, y);

  // The input: a sine that runs into the processor from the left.
  QPainterPath wave;
  for (int x = 0; x <= 96; ++x) {
    const double y = 92 - 22 * std::sin(x / 96.0 * 2 * M_PI * 1.5);
    x == 0 ? wave.moveTo(x, y) : wave.lineTo(x, y);
  }
  p.setPen(QPen(QColor(120, 220, 255), 2.5));
  p.drawPath(wave);

  // The samples: bars leaving the processor to the right.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 196, 64));
  for (int i = 0; i < 8; ++i) {
    const double h = 6 + 20 * std::fabs(std::sin((i + 1) * 0.7));
    p.drawRect(QRectF(196 + i * 11, 92 - h, 7, 2 * h));
  }

  // The processor with pins on all four sides.
  const QRectF chip(100, 48, 88, 88);
  p.setBrush(QColor(190, 198, 210));
  for (int i = 0; i < 8; ++i) {
    const double o = chip.left() + 8 + i * 10.5;
    p.drawRect(QRectF(o, chip.top() - 8, 5, 8));
    p.drawRect(QRectF(o, chip.bottom(), 5, 8));
    p.drawRect(QRectF(chip.left() - 8, chip.top() + 8 + i * 10.5, 8, 5));
    p.drawRect(QRectF(chip.right(), chip.top() + 8 + i * 10.5, 8, 5));
  }
  QLinearGradient body(chip.topLeft(), chip.bottomRight());
  body.setColorAt(0, QColor(52, 56, 64));
  body.setColorAt(1, QColor(20, 22, 26));
  p.setBrush(body);
  p.setPen(QPen(QColor(140, 150, 165), 1.5));
  p.drawRoundedRect(chip, 6, 6);
  p.setBrush(QColor(90, 96, 106));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(chip.left() + 12, chip.top() + 12), 4, 4);

  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setPixelSize(17);
  p.setFont(font);
  p.setPen(QColor(235, 240, 248));
  p.drawText(chip.adjusted(0, 18, 0, -30), Qt::AlignCenter, "DSP");
  font.setPixelSize(12);
  font.setBold(false);
  p.setFont(font);
  p.drawText(chip.adjusted(0, 40, 0, -12), Qt::AlignCenter, "56301");

  // The family's name.
  font.setPixelSize(30);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(255, 255, 255));
  p.drawText(QRectF(0, 146, 288, 36), Qt::AlignCenter, "KX4 PCI");
  font.setPixelSize(13);
  font.setBold(false);
  p.setFont(font);
  p.setPen(QColor(170, 200, 235));
  p.drawText(QRectF(0, 182, 288, 22), Qt::AlignCenter, "Talvisto Testcenter");
  p.end();
  return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
