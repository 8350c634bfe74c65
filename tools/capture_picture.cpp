// Draws a dissected capture as Wireshark lays it out, from what tshark prints: the packet list
// (tshark's one-line summaries), the details of one packet (tshark -V -O vorn) and its bytes
// (tshark -x), one pane above the other. For the README's picture, where the Wireshark GUI
// itself is not installed (tools/capture-screenshot.sh makes the capture and runs this).
// Usage: capture-picture LIST.txt DETAILS.txt BYTES.txt SELECTED_ROW out.png
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <cstdio>

namespace {

// Returns the file's lines as UTF-8 text. A file that cannot be opened gives an empty list, as an
// empty file does, and its pane is then a heading with no rows.
QStringList LinesOf(const char* path) {
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // A final newline leaves an empty last element: "a\n\nb\n" splits into "a", "", "b", "". The
  // loop below drops it, while blank lines in the middle stay and keep their row.
  QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s LIST.txt DETAILS.txt BYTES.txt SELECTED_ROW out.png\n",
                 argv[0]);
    return 2;
  }
  // Fonts and their metrics need the application object, so it comes before both.
  QGuiApplication application(argc, argv);
  const QStringList list = LinesOf(argv[1]);
  const QStringList details = LinesOf(argv[2]);
  const QStringList bytes = LinesOf(argv[3]);
  // Counts from 0. Text that is no number also gives 0, and a number outside the list highlights
  // no row.
  const int selected = QString::fromLocal8Bit(argv[4]).toInt();

  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(13);
  const QFontMetrics metrics(font);
  const int line = metrics.height() + 2;
  const int margin = 8;
  const int title = line + 6;
  int width = 0;
  for (const QStringList* pane : {&list, &details, &bytes})
    for (const QString& text : *pane) width = std::max(width, metrics.horizontalAdvance(text));
  width += 2 * margin;
  // Each heading moves y down by title + margin / 2, and two gaps of margin part the panes: 3 * 4
  // + 2 * 8 = 28 of the 32 pixels added here, so 4 remain at the bottom.
  const int height = 3 * title + (list.size() + details.size() + bytes.size()) * line + 4 * margin;

  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  int y = 0;
  // Draws at the shared y and moves it past the bar. The regular font is put back, but the grey
  // pen stays set.
  const auto heading = [&](const QString& text) {
    painter.fillRect(0, y, width, title, QColor(0xE0, 0xE0, 0xE0));
    painter.setPen(QColor(0x30, 0x30, 0x30));
    QFont bold = font;
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(margin, y + metrics.ascent() + 4, text);
    painter.setFont(font);
    y += title + margin / 2;
  };

  heading(QStringLiteral("Packet list  (display filter: vorn)"));
  for (int i = 0; i < list.size(); ++i) {
    const QString& text = list[i];
    const bool warned = text.contains(QStringLiteral("bad")) || text.contains("not a frame");
    QColor background = warned ? QColor(0xFF, 0xF3, 0xB0) : QColor(0xE7, 0xE6, 0xFF);
    QColor pen = Qt::black;
    // Tested last, so the selection's colours replace the warning's.
    if (i == selected) {
      background = QColor(0x2A, 0x6E, 0xC8);
      pen = Qt::white;
    }
    painter.fillRect(0, y, width, line, background);
    painter.setPen(pen);
    painter.drawText(margin, y + metrics.ascent() + 1, text);
    y += line;
  }
  y += margin;
  heading(QStringLiteral("Packet details"));
  for (const QString& text : details) {
    const bool warning = text.contains(QStringLiteral("Expert Info"));
    if (warning) painter.fillRect(0, y, width, line, QColor(0xFF, 0xF3, 0xB0));
    painter.setPen(text.startsWith(QStringLiteral("Vorn")) ? QColor(0x10, 0x30, 0x90) : Qt::black);
    painter.drawText(margin, y + metrics.ascent() + 1, text);
    y += line;
  }
  y += margin;
  heading(QStringLiteral("Packet bytes"));
  // This loop sets no pen of its own, so the heading's grey is replaced first.
  painter.setPen(Qt::black);
  for (const QString& text : bytes) {
    painter.drawText(margin, y + metrics.ascent() + 1, text);
    y += line;
  }
  // The painter must let go of the image before it is saved.
  painter.end();
  if (!image.save(QString::fromLocal8Bit(argv[5]))) {
    std::fprintf(stderr, "could not save %s\n", argv[5]);
    return 1;
  }
  return 0;
}
