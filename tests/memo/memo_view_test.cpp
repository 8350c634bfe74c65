/*
 * Puts a memo view on an exact grid of character cells, gives it lines, sends it the key, mouse,
 * wheel and menu events a user would cause, and compares what it then reports, paints, copies or
 * saves. MakeView fixes the grid, so expected rows can be worked out by hand; Key, Mouse and Drag
 * deliver their events synchronously, so results can be read straight after them. The clipboard
 * and the default scrollback limit belong to the whole process, so tests that use them set a known
 * value first or put the old one back. Several accessibility tests work on the line storage
 * directly and need no widget.
 */
#include "memo/memo_view.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <vector>

#include "memo/memo_accessible.h"
#include "support/dialog_recorder.h"

namespace {

const QString kGa = QString::fromUtf8("가");  // Hangul syllable, two columns
const QString kNa = QString::fromUtf8("나");

// Rounds up for a >= 0 and b > 0: 101 characters in 20 columns give (101 + 19) / 20 = 6 rows. Zero
// gives 0, so a caller that may pass an empty line has to raise the result to the one row such a
// line takes.
int CeilDiv(int a, int b) {
  return (a + b - 1) / b;
}

// A shown view whose rows are exactly `columns` characters wide and `rows` rows high.
std::unique_ptr<MemoView> MakeView(int columns = 20, int rows = 5) {
  auto view = std::make_unique<MemoView>();
  view->resize(view->sizeForGrid(columns, rows));
  // Qt holds back the resize event of a hidden widget until it is shown, so the grid is in force
  // only after this call.
  view->show();
  return view;
}

void Resize(MemoView& view, int columns, int rows) {
  view.resize(view.sizeForGrid(columns, rows));
  // Lets posted layout events run, so that the caller reads rows wrapped at the new width.
  QApplication::processEvents();
}

// Sent straight to the view, so it needs no keyboard focus. The events carry no text, so the view
// can tell them apart only by key code and modifiers.
void Key(MemoView& view, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(&view, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(&view, &release);
}

// A point inside the left half of the cell at (row, column).
QPointF CellPoint(const MemoView& view, int row, int column) {
  return view.cellPosition(row, column) + QPointF(1, 4);
}
// A point inside the right half of that cell.
QPointF CellRightHalf(const MemoView& view, int row, int column) {
  return view.cellPosition(row, column + 1) + QPointF(-1, 4);
}

// Goes to the viewport, where a scroll area receives its mouse input. By Qt's convention a move
// names no button of its own and tells what is held through `buttons`, while a release names the
// left button but no longer lists it as held.
void Mouse(MemoView& view, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = view.viewport();
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, modifiers);
  QApplication::sendEvent(target, &event);
}

// The press sets the anchor, a single move jumps to the far end and the release finishes there.
// With `from` equal to `to` this amounts to a plain click.
void Drag(MemoView& view, QPointF from, QPointF to,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  Mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
  Mouse(view, QEvent::MouseMove, to, Qt::LeftButton, modifiers);
  Mouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

TEST(MemoViewTest, LinesReadBackInOrderWhateverTheirCharacters) {
  // The control sample is given its length of 7 because it contains a zero character: taken as a C
  // string it would end after 5 and lose the "z".
  const std::vector<QString> lines = {
      QStringLiteral("Connect to Server"),
      QString(),
      QString::fromLatin1("caf\xe9 \xff"),                    // Latin-1, one byte each
      QString::fromUtf8("출입문 열림 \xf0\x9f\x94\x91 key"),  // Hangul and a surrogate pair
      QString::fromLatin1("ctl\x01\x7f\x00z", 7),             // controls are kept as they are
      QString(5000, QLatin1Char('F')),
  };
  auto view = MakeView();
  for (const QString& line : lines) view->appendLine(line);

  ASSERT_EQ(view->lineCount(), static_cast<int>(lines.size()));
  QStringList joined;
  for (int i = 0; i < view->lineCount(); ++i) {
    EXPECT_EQ(view->line(i), lines[i]) << "line " << i;
    joined << lines[i];
  }
  EXPECT_EQ(view->text(), joined.join(QLatin1Char('\n')));
  // An index outside the lines held, on either side, gives an empty string, so callers need no
  // range check of their own.
  EXPECT_EQ(view->line(-1), QString());
  EXPECT_EQ(view->line(view->lineCount()), QString());
}

TEST(MemoViewTest, ClearRemovesLinesRowsAndSelection) {
  // Fifty lines in three rows leave the view scrolled to row 47, so the clear below has a top row
  // to reset as well as the lines and the selection.
  auto view = MakeView(20, 3);
  for (int i = 0; i < 50; ++i) view->appendLine(QStringLiteral("event %1").arg(i));
  view->selectAll();

  view->clear();

  EXPECT_EQ(view->lineCount(), 0);
  EXPECT_EQ(view->text(), QString());
  EXPECT_EQ(view->wrappedRowCount(), 0);
  EXPECT_EQ(view->selectedText(), QString());
  EXPECT_EQ(view->firstVisibleRow(), 0);

  view->appendLine(QStringLiteral("again"));
  EXPECT_EQ(view->text(), QStringLiteral("again"));
  EXPECT_EQ(view->wrappedRowCount(), 1);
}

TEST(MemoViewTest, SingleWidthLineTakesCeilOfLengthOverColumnsRows) {
  auto view = MakeView(20, 5);
  const int cols = view->columns();
  ASSERT_EQ(cols, 20);
  // The lengths sit on both sides of each row end: with 20 columns, 19 and 20 take one row, 21
  // takes two, 60 takes three and 61 takes four.
  for (const int length : {0, 1, cols - 1, cols, cols + 1, 3 * cols, 3 * cols + 1, 1000}) {
    SCOPED_TRACE(length);
    view->clear();
    QString line;
    // Cycling through 26 letters against 20 columns makes neighbouring rows differ, so a row cut
    // at the wrong place cannot match by chance.
    for (int i = 0; i < length; ++i) line.append(QChar(u'A' + i % 26));
    view->appendLine(line);

    // An empty line still occupies one row, which the division alone would give as 0.
    const int rows = std::max(1, CeilDiv(length, cols));
    ASSERT_EQ(view->wrappedRowCount(), rows);
    for (int r = 0; r < rows; ++r) EXPECT_EQ(view->rowText(r), line.mid(r * cols, cols));
  }
}

TEST(MemoViewTest, WideCharactersTakeTwoColumnsAndNeverStraddleARowEnd) {
  struct Case {
    const char* name;
    QString line;
    QStringList rows;
  };
  const QString ga10 = kGa.repeated(10);
  const QString ctl = QString::fromLatin1("\x01\x02\x1b\x7f");
  // In the "odd start" case "a" and nine syllables fill 19 columns. The tenth syllable needs two
  // and one is left, so it moves down whole and that row stays one column short.
  const std::vector<Case> cases = {
      {"exactly full", ga10, {ga10}},
      {"one more", ga10 + kNa, {ga10, kNa}},
      {"odd start pushes the tenth",
       QLatin1Char('a') + ga10,
       {QLatin1Char('a') + kGa.repeated(9), kGa}},
      {"mixed",
       QStringLiteral("0123456789012345678") + kGa + QStringLiteral("xy"),
       {QStringLiteral("0123456789012345678"), kGa + QStringLiteral("xy")}},
      {"controls one column each", ctl.repeated(5) + kGa, {ctl.repeated(5), kGa}},
  };
  auto view = MakeView(20, 5);
  ASSERT_EQ(view->columns(), 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->clear();
    view->appendLine(c.line);
    ASSERT_EQ(view->wrappedRowCount(), c.rows.size());
    for (int r = 0; r < c.rows.size(); ++r) EXPECT_EQ(view->rowText(r), c.rows[r]);
  }
}

TEST(MemoViewTest, ResizeRecomputesTheRowsOfEveryLine) {
  const QString ascii(100, QLatin1Char('x'));
  const QString hangul = kGa.repeated(25);  // 50 columns
  auto view = MakeView(20, 5);
  view->appendLine(ascii);
  view->appendLine(hangul);
  view->appendLine(QString());

  struct Case {
    int cols;
    int rows;
  };
  // Rows are given per line: 100 narrow characters, 25 wide ones, then the empty line. At 7
  // columns that is 15, then 9 because only three wide characters fit a row, then 1. The last case
  // returns to the starting width, so earlier widths must leave nothing behind.
  for (const Case c : {Case{10, 10 + 5 + 1}, Case{50, 2 + 1 + 1}, Case{7, 15 + 9 + 1},
                       Case{200, 1 + 1 + 1}, Case{20, 5 + 3 + 1}}) {
    SCOPED_TRACE(c.cols);
    Resize(*view, c.cols, 5);
    ASSERT_EQ(view->columns(), c.cols);
    EXPECT_EQ(view->wrappedRowCount(), c.rows);
  }
}

TEST(MemoViewTest, AFontChangeRewrapsOnTheNewGrid) {
  auto view = MakeView(40, 5);
  const QString line(100, QLatin1Char('x'));
  view->appendLine(line);
  ASSERT_EQ(view->wrappedRowCount(), 3);

  QFont bigger = view->font();
  // Relies on the view's font being sized in pixels: pixelSize() is -1 for a font sized in points.
  bigger.setPixelSize(bigger.pixelSize() * 2);
  view->setFont(bigger);

  const int cols = view->columns();
  // Glyphs twice as wide leave about 20 of the 40 columns; the bound of 25 leaves room for
  // rounding. The row count is then worked out from the columns the view really has.
  EXPECT_LT(cols, 25);
  EXPECT_EQ(view->wrappedRowCount(), CeilDiv(line.size(), cols));
}

TEST(MemoViewTest, KeepsTheTopLineInViewWhenRewrappedAwayFromTheEnd) {
  auto view = MakeView(20, 5);
  for (int i = 0; i < 100; ++i) {
    view->appendLine(QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')) + QString(37, u'.'));
  }
  // Appending has left the view at the end, where it would go on following the end; it has to be
  // moved away before the rewrap.
  Key(*view, Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < 20; ++i) Key(*view, Qt::Key_Down);  // line 10 at the top
  ASSERT_EQ(view->rowText(view->firstVisibleRow()), view->line(10).left(20));

  Resize(*view, 10, 5);
  EXPECT_EQ(view->rowText(view->firstVisibleRow()), view->line(10).left(10));
}

TEST(MemoViewTest, FollowsTheEndUntilScrolledUpAndAgainOnceBackAtTheEnd) {
  auto view = MakeView(20, 5);
  const int visible = view->visibleRowCount();
  ASSERT_EQ(visible, 5);
  for (int i = 0; i < 20; ++i) view->appendLine(QStringLiteral("line %1").arg(i));
  EXPECT_EQ(view->firstVisibleRow(), 20 - visible);

  Key(*view, Qt::Key_PageUp);
  const int scrolledTo = view->firstVisibleRow();
  // The end is at top row 15, and a page is the five visible rows, which gives 10.
  EXPECT_EQ(scrolledTo, 20 - 2 * visible);
  for (int i = 0; i < 10; ++i) view->appendLine(QStringLiteral("more %1").arg(i));
  EXPECT_EQ(view->firstVisibleRow(), scrolledTo);

  Key(*view, Qt::Key_End, Qt::ControlModifier);
  // Adds several rows at once, so following the end has to move by rows and not by lines: 33 rows
  // in all put the top at 28.
  view->appendLine(QString(45, QLatin1Char('z')));  // three rows
  EXPECT_EQ(view->firstVisibleRow(), view->wrappedRowCount() - visible);
}

TEST(MemoViewTest, KeysAndWheelScrollTheView) {
  struct Case {
    const char* name;
    std::function<void(MemoView&)> act;
    int expectedTop;  // starting from row 50 of 100 rows, 5 visible
  };
  // Read from the application because the lines scrolled per notch are a setting, not a constant.
  const int step = QApplication::wheelScrollLines();
  // Qt gives the angle in eighths of a degree, 120 for one notch of a common wheel; a positive
  // angle turns away from the user and scrolls up.
  auto wheel = [](MemoView& view, int angle) {
    const QPointF at(5, 5);
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
  };
  const std::vector<Case> cases = {
      {"up", [](MemoView& v) { Key(v, Qt::Key_Up); }, 49},
      {"down", [](MemoView& v) { Key(v, Qt::Key_Down); }, 51},
      {"page up", [](MemoView& v) { Key(v, Qt::Key_PageUp); }, 45},
      {"page down", [](MemoView& v) { Key(v, Qt::Key_PageDown); }, 55},
      {"ctrl+home", [](MemoView& v) { Key(v, Qt::Key_Home, Qt::ControlModifier); }, 0},
      {"ctrl+end", [](MemoView& v) { Key(v, Qt::Key_End, Qt::ControlModifier); }, 95},
      {"wheel away", [&](MemoView& v) { wheel(v, 120); }, 50 - step},
      {"wheel toward", [&](MemoView& v) { wheel(v, -120); }, 50 + step},
      {"half notches add up",
       [&](MemoView& v) {
         // Each half notch may be worth a fraction of a line, so the remainder must carry over: at
         // 3 lines a notch, rounding 1.5 down twice would scroll 2 lines instead of 3.
         wheel(v, 60);
         wheel(v, 60);
       },
       50 - step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh view for each case keeps part of a wheel notch or a scroll position from leaking
    // into the next one.
    auto view = MakeView(20, 5);
    for (int i = 0; i < 100; ++i) view->appendLine(QStringLiteral("row %1").arg(i));
    // Ten pages of five rows from the top reach row 50, far enough from both ends that single
    // steps and pages are not clipped.
    Key(*view, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 10; ++i) Key(*view, Qt::Key_PageDown);
    ASSERT_EQ(view->firstVisibleRow(), 50);
    c.act(*view);
    EXPECT_EQ(view->firstVisibleRow(), c.expectedTop);
  }
}

TEST(MemoViewTest, MouseSelectsByCharacterAndShiftClickExtends) {
  auto view = MakeView(20, 5);
  view->appendLine(QStringLiteral("abcdefghij"));
  view->appendLine(QStringLiteral("klmnopqrst"));
  view->appendLine(QLatin1Char('x') + kGa + kNa + QStringLiteral("yz"));

  // Both points fall on the left edge of their character, and the end is exclusive: the selection
  // starts before "c" and stops before "o", taking in the line break between them.
  Drag(*view, CellPoint(*view, 0, 2), CellPoint(*view, 1, 4));
  EXPECT_EQ(view->selectedText(), QStringLiteral("cdefghij\nklmn"));

  // Shift+click moves the free end, the anchor stays.
  Mouse(*view, QEvent::MouseButtonPress, CellPoint(*view, 2, 3), Qt::LeftButton, Qt::ShiftModifier);
  Mouse(*view, QEvent::MouseButtonRelease, CellPoint(*view, 2, 3), Qt::NoButton, Qt::ShiftModifier);
  EXPECT_EQ(view->selectedText(), QStringLiteral("cdefghij\nklmnopqrst\nx") + kGa);

  // Columns map through wide characters: "가" spans columns 1-2, "나" 3-4.
  Drag(*view, CellPoint(*view, 2, 1), CellPoint(*view, 2, 5));
  EXPECT_EQ(view->selectedText(), kGa + kNa);

  // A point counts for the nearer character boundary.
  Drag(*view, CellRightHalf(*view, 0, 1), CellRightHalf(*view, 0, 4));
  EXPECT_EQ(view->selectedText(), QStringLiteral("cde"));

  // Past the end of a line selects to its end; a plain click clears.
  Drag(*view, CellPoint(*view, 0, 8), CellPoint(*view, 0, 19));
  EXPECT_EQ(view->selectedText(), QStringLiteral("ij"));
  Drag(*view, CellPoint(*view, 0, 3), CellPoint(*view, 0, 3));
  EXPECT_EQ(view->selectedText(), QString());

  // The line has no blanks, so its only word and the whole line are the same text here.
  Mouse(*view, QEvent::MouseButtonDblClick, CellPoint(*view, 1, 5), Qt::LeftButton);
  EXPECT_EQ(view->selectedText(), QStringLiteral("klmnopqrst"));
}

TEST(MemoViewTest, SelectAllAndCopyPutTheTextOnTheClipboard) {
  struct Case {
    const char* name;
    int key;
  };
  for (const Case c : {Case{"ctrl+c", Qt::Key_C}, Case{"ctrl+insert", Qt::Key_Insert}}) {
    SCOPED_TRACE(c.name);
    auto view = MakeView(20, 5);
    view->appendLine(QStringLiteral("first"));
    view->appendLine(QString::fromUtf8("둘째 \x01 line"));
    // Wraps into three rows; the copy must still equal text(), so row ends must not turn into line
    // breaks.
    view->appendLine(QString(45, QLatin1Char('3')));
    // The clipboard outlives each round, so a known text is planted to show that copying with no
    // selection leaves it alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    Key(*view, c.key, Qt::ControlModifier);  // nothing selected: clipboard untouched
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    Key(*view, Qt::Key_A, Qt::ControlModifier);
    Key(*view, c.key, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view->text());
  }
}

TEST(MemoViewTest, SelectionIsPaintedHighlighted) {
  auto view = MakeView(20, 5);
  view->appendLine(QStringLiteral("0123456789"));
  const QColor highlight = view->palette().color(QPalette::Highlight);
  // Covers the first five cells of row 0: its far corner is the top left of the cell at row 1,
  // column 5. The points are mapped from the viewport to the view because grab() draws the whole
  // widget, its frame included.
  const QRect firstCells(view->viewport()->mapTo(view.get(), view->cellPosition(0, 0)),
                         view->viewport()->mapTo(view.get(), view->cellPosition(1, 5)));
  // Counts the pixels that match the highlight colour exactly. The loops stop before the far
  // edges, which already belong to the next cells.
  auto highlighted = [&] {
    const QImage image = view->grab().toImage();
    int count = 0;
    for (int y = firstCells.top(); y < firstCells.bottom(); ++y) {
      for (int x = firstCells.left(); x < firstCells.right(); ++x) {
        count += image.pixelColor(x, y) == highlight;
      }
    }
    return count;
  };
  EXPECT_EQ(highlighted(), 0);
  view->selectAll();
  // Glyphs and their smoothed edges cover part of the highlight, so only a quarter of the area is
  // required rather than all of it.
  EXPECT_GT(highlighted(), firstCells.width() * firstCells.height() / 4);
}

// The pixels of `area` in `image` unlike `background`, cut to their bounding rectangle.
QImage InkOf(const QImage& image, const QRect& area, const QColor& background) {
  QRect ink;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      // Uniting with an empty rectangle gives the other one, so the first ink pixel starts the
      // bounds and later ones widen them.
      if (image.pixelColor(x, y) != background) ink |= QRect(x, y, 1, 1);
    }
  }
  // The empty case needs its own result: QImage::copy() given a null rectangle returns the whole
  // image, which would pass for ink.
  return ink.isEmpty() ? QImage() : image.copy(ink);
}

// A character the memo's font lacks is drawn from the font text would take it from, the same
// glyph as text drawn there shows, inside its cells.
TEST(MemoViewTest, ACharacterTheFontLacksIsDrawnAsTextWouldDrawIt) {
  for (const char* utf8 : {"\xE6\xBC\xA2", "\xE2\x82\xAC", "\xEA\xB0\x80"}) {  // 漢 € 가
    const QString c = QString::fromUtf8(utf8);
    SCOPED_TRACE(c.toStdString());
    auto view = MakeView(20, 3);
    view->appendLine(c);
    // Both images are brought to the same format so that comparing them compares colours only.
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Sampled in the middle near the bottom, well away from the single character in the top left
    // cell.
    const QColor background = shown.pixelColor(shown.width() / 2, shown.height() - 5);
    const int width = view->sizeForGrid(2, 1).width();
    const QRect cells(view->viewport()->mapTo(view.get(), view->cellPosition(0, 0)),
                      view->viewport()->mapTo(view.get(), view->cellPosition(1, 2)));
    // A QRect built from two points includes the second one, so the right and bottom edges are
    // pulled in by a pixel to stay inside the two cells.
    const QImage ink = InkOf(shown, cells.adjusted(0, 0, -1, -1), background);
    // Has to come before the comparison, because two empty results would count as equal.
    ASSERT_FALSE(ink.isNull()) << "nothing drawn in the character's cells";

    QImage text(shown.size(), QImage::Format_RGB32);
    text.fill(background);
    QPainter painter(&text);
    painter.setFont(view->font());
    painter.setPen(view->palette().color(QPalette::Text));
    // Drawn away from the image's left edge and halfway down so that no part of the glyph is
    // clipped. The exact place does not matter, as both inks are cut to their bounds before they
    // are compared.
    painter.drawText(QPoint(width, shown.height() / 2), c);
    painter.end();
    EXPECT_EQ(ink, InkOf(text, text.rect(), background));
  }
}

TEST(MemoViewTest, AccessibleInterfaceReadsTheText) {
  auto view = MakeView(20, 5);
  view->appendLine(QStringLiteral("alpha"));
  view->appendLine(QStringLiteral("bravo charlie"));
  view->appendLine(QString::fromUtf8("델타"));
  const QString all = view->text();

  // Qt keeps and owns the interface, so the test must not delete it.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::EditableText);
  EXPECT_TRUE(iface->state().readOnly);
  EXPECT_TRUE(iface->state().multiLine);
  // Equals the whole text only because the three lines fit in the five visible rows.
  EXPECT_EQ(iface->text(QAccessible::Value), all);
  QAccessibleTextInterface* text = iface->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), all.size());
  // The end offset is exclusive: 3 to 10 gives the seven characters "ha\nbrav".
  EXPECT_EQ(text->text(3, 10), all.mid(3, 7));

  struct Case {
    const char* name;
    QAccessible::TextBoundaryType type;
    int offset;
    QString at, before, after;
  };
  const int bravo = 6;  // "alpha\n"
  // A line's piece includes its break, except for the last line, which has none. Offset 14 lies in
  // "charlie"; its neighbours are the blank and the line break, so what stands between words
  // counts as a piece of its own.
  const std::vector<Case> cases = {
      {"line", QAccessible::LineBoundary, bravo + 2, QStringLiteral("bravo charlie\n"),
       QStringLiteral("alpha\n"), QString::fromUtf8("델타")},
      {"char", QAccessible::CharBoundary, bravo + 2, QStringLiteral("a"), QStringLiteral("r"),
       QStringLiteral("v")},
      {"word", QAccessible::WordBoundary, bravo + 8, QStringLiteral("charlie"), QStringLiteral(" "),
       QStringLiteral("\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int start = -1, end = -1;
    const QString at = text->textAtOffset(c.offset, c.type, &start, &end);
    EXPECT_EQ(at, c.at);
    // The offsets reported must cut the same piece out of the full text, not merely come with the
    // right string.
    EXPECT_EQ(all.mid(start, end - start), c.at);
    EXPECT_EQ(text->textBeforeOffset(c.offset, c.type, &start, &end), c.before);
    EXPECT_EQ(text->textAfterOffset(c.offset, c.type, &start, &end), c.after);
  }

  EXPECT_EQ(text->selectionCount(), 0);
  view->selectAll();
  ASSERT_EQ(text->selectionCount(), 1);
  int start = -1, end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, all.size());

  // The first argument is the index of the selection, not an offset; 6 to 11 then covers "bravo"
  // without the blank after it.
  text->setSelection(0, bravo, bravo + 5);
  EXPECT_EQ(view->selectedText(), QStringLiteral("bravo"));
}

TEST(MemoViewTest, TwoMillionCharacterLineWithoutBlanksAppendsAndPaints) {
  const QByteArray hexDigits("0123456789ABCDEF");
  QString huge;
  huge.reserve(2'000'000);
  for (int i = 0; i < 2'000'000; ++i) huge.append(QLatin1Char(hexDigits[i % 16]));

  auto view = MakeView(80, 10);
  view->appendLine(QStringLiteral("before"));
  view->appendLine(huge);
  view->appendLine(QStringLiteral("after"));

  const int cols = view->columns();
  // 2,000,000 characters in 80 columns fill exactly 25,000 rows; the short lines before and after
  // bring the total to 25,002.
  const int hugeRows = CeilDiv(huge.size(), cols);
  EXPECT_EQ(view->wrappedRowCount(), 1 + hugeRows + 1);
  EXPECT_EQ(view->line(1), huge);
  EXPECT_EQ(view->rowText(1 + hugeRows - 1), huge.mid((hugeRows - 1) * cols));
  EXPECT_EQ(view->firstVisibleRow(), view->wrappedRowCount() - view->visibleRowCount());
  EXPECT_FALSE(view->grab().isNull());

  Key(*view, Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < 3; ++i) Key(*view, Qt::Key_PageDown);
  EXPECT_FALSE(view->grab().isNull());
  // Three pages of ten lead to row 30. One row belongs to "before", so this is row 29 of the long
  // line, starting at character 2320.
  EXPECT_EQ(view->rowText(view->firstVisibleRow()),
            huge.mid((view->firstVisibleRow() - 1) * cols, cols));
}

// ---- Scrollback ----

TEST(MemoViewScrollback, ScrolledUpTheSameTextStaysInViewWhileOldLinesLeave) {
  auto view = MakeView(20, 5);
  view->setScrollbackLimit(100 * 8);  // a hundred lines of 7 characters and a break
  for (int i = 0; i < 100; ++i) view->appendLine(QStringLiteral("L%1").arg(i, 6, 10, QChar(u'0')));
  // Two pages up from top row 95 stop at row 85, which shows L000085.
  Key(*view, Qt::Key_PageUp);
  Key(*view, Qt::Key_PageUp);
  const QString shown = view->rowText(view->firstVisibleRow());
  for (int i = 100; i < 130; ++i) {
    view->appendLine(QStringLiteral("L%1").arg(i, 6, 10, QChar(u'0')));
  }
  EXPECT_EQ(view->lineCount(), 100);
  EXPECT_EQ(view->line(0), QStringLiteral("L000030"));
  EXPECT_EQ(view->wrappedRowCount(), 100);
  // Thirty one-row lines have left, so the same text is now at row 55: the top row number has to
  // fall by the rows trimmed.
  EXPECT_EQ(view->rowText(view->firstVisibleRow()), shown);

  // Once the lines in view have left too, the view shows the oldest line held.
  for (int i = 130; i < 300; ++i) {
    view->appendLine(QStringLiteral("L%1").arg(i, 6, 10, QChar(u'0')));
  }
  EXPECT_EQ(view->firstVisibleRow(), 0);
  EXPECT_EQ(view->rowText(0), QStringLiteral("L000200"));
}

TEST(MemoViewScrollback, ASelectionShrinksAsItsLinesLeave) {
  auto view = MakeView(20, 5);
  view->setScrollbackLimit(40);
  for (int i = 0; i < 4; ++i) view->appendLine(QStringLiteral("line %1..").arg(i));  // 10 each
  view->selectAll();
  EXPECT_EQ(view->selectedText(), view->text());
  view->appendLine(QStringLiteral("line 4.."));
  EXPECT_EQ(view->lineCount(), 4);
  EXPECT_EQ(view->selectedText(), QStringLiteral("line 1..\nline 2..\nline 3.."));
}

TEST(MemoViewScrollback, NewViewsTakeTheDefaultLimit) {
  const qint64 before = MemoView::defaultScrollbackLimit();
  EXPECT_EQ(before, MemoLines::kDefaultLimit);
  MemoView::setDefaultScrollbackLimit(30);
  auto view = MakeView(20, 5);
  // Restored before the first check on the view, so that no outcome below can leave later tests
  // with the small limit. The view keeps the 30 it took when it was made.
  MemoView::setDefaultScrollbackLimit(before);
  EXPECT_EQ(view->scrollbackLimit(), 30);
  for (int i = 0; i < 10; ++i) view->appendLine(QStringLiteral("nine char"));
  EXPECT_EQ(view->lineCount(), 3);
}

TEST(MemoViewScrollback, LinesWrittenInPlaceReadBackAsWritten) {
  auto view = MakeView(20, 5);
  view->appendLatin1Line(6, [](char* out) { std::memcpy(out, "00FFA1", 6); });
  // Room for four units is asked for and one is used, so the line must end after that one and take
  // a single row.
  view->appendUtf16Line(4, [](char16_t* out) {
    out[0] = 0xAC00;
    return 1;
  });
  EXPECT_EQ(view->text(), QStringLiteral("00FFA1\n") + kGa);
  EXPECT_EQ(view->wrappedRowCount(), 2);
}

// ---- Context menu ----

// Opens the context menu over the view and triggers the action with the given object name.
void TriggerMenuAction(MemoView& view, const char* name) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
  // Returns while the menu is still open, which the lookup below depends on; a menu that ran its
  // own event loop here would block the test.
  QApplication::sendEvent(view.viewport(), &event);
  QMenu* menu = view.findChild<QMenu*>(QStringLiteral("memoContextMenu"));
  ASSERT_NE(menu, nullptr);
  // Looked up by object name, so the test does not depend on the wording of the menu. Renaming an
  // action breaks the callers.
  QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
  ASSERT_NE(action, nullptr) << name;
  ASSERT_TRUE(action->isEnabled()) << name;
  action->trigger();
  menu->close();
  // Deleted at once so that the next call finds the menu it opened itself and not this one. A
  // failed check above returns from this helper only; the calling test goes on.
  delete menu;
}

TEST(MemoViewContextMenu, SelectAllCopyAndClear) {
  auto view = MakeView(20, 5);
  view->appendLine(QStringLiteral("first"));
  view->appendLine(QString::fromUtf8("둘째"));
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  TriggerMenuAction(*view, "selectAllAction");
  TriggerMenuAction(*view, "copyAction");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("first\n둘째"));
  TriggerMenuAction(*view, "clearAction");
  EXPECT_EQ(view->lineCount(), 0);
  EXPECT_EQ(view->wrappedRowCount(), 0);
}

TEST(MemoViewContextMenu, ShowTimeAndTerminalIsATickOffAtFirst) {
  MemoView view;
  EXPECT_FALSE(view.showsOrigin());
  TriggerMenuAction(view, "showOriginAction");
  EXPECT_TRUE(view.showsOrigin());
  TriggerMenuAction(view, "showOriginAction");
  EXPECT_FALSE(view.showsOrigin());
}

TEST(MemoViewContextMenu, SaveAsWritesTheLinesAsShownInUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  DialogRecorder dialogs;
  // Set before the action is triggered, because it is the answer the recorder gives when the save
  // dialog asks for a file.
  dialogs.fileToSave = dir.filePath(QStringLiteral("memo.txt"));
  auto view = MakeView(20, 5);
  view->setObjectName(QStringLiteral("Memo_HEX"));
  view->appendLine(QStringLiteral("Connect to Server"));
  view->appendLine(QString());
  view->appendLine(QString::fromUtf8("가A\x01"));
  view->appendLine(QString(3'000'000, QLatin1Char('F')));  // longer than one written piece

  TriggerMenuAction(*view, "saveAsAction");

  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::SaveFile);
  EXPECT_EQ(dialogs.records()[0].title, QStringLiteral("Save As"));
  // The suggested file name is built from the view's object name, set above.
  EXPECT_EQ(dialogs.records()[0].text, QStringLiteral("Memo_HEX.txt"));
  QFile file(dialogs.fileToSave);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file ends each line with a break, the last one too, while text() has breaks only between
  // lines. The file is opened without text mode, so the bytes are compared as written.
  EXPECT_EQ(file.readAll(), (view->text() + QLatin1Char('\n')).toUtf8());
}

TEST(MemoViewContextMenu, SaveAsCancelledWritesNothingAndAFailureIsShown) {
  DialogRecorder dialogs;
  auto view = MakeView(20, 5);
  view->appendLine(QStringLiteral("x"));
  TriggerMenuAction(*view, "saveAsAction");  // cancelled: fileToSave is empty
  // Only the file dialog was recorded, so cancelling brings up no message.
  ASSERT_EQ(dialogs.records().size(), 1u);

  dialogs.fileToSave = QStringLiteral("/nonexistent-folder/for/sure/memo.txt");
  TriggerMenuAction(*view, "saveAsAction");
  // The second attempt adds two records to the first: the file dialog again, then the error
  // message.
  ASSERT_EQ(dialogs.records().size(), 3u);
  EXPECT_EQ(dialogs.records()[2].kind, DialogKind::Exception);
  EXPECT_TRUE(dialogs.records()[2].text.startsWith(QStringLiteral("Cannot write ")))
      << dialogs.records()[2].text.toStdString();
}

// ---- Assistive technology ----

TEST(MemoAccessibility, AnAppendedLinesEventCarriesABoundedPrefix) {
  MemoLines lines;
  lines.append(QStringLiteral("first"));
  EXPECT_EQ(AppendedLineEventText(lines), QStringLiteral("first"));
  lines.append(QStringLiteral("second"));
  // The break that the new line adds to the text belongs to the event, so it comes first; the
  // memo's very first line has none before it.
  EXPECT_EQ(AppendedLineEventText(lines), QStringLiteral("\nsecond"));
  lines.append(QString(2'000'000, QLatin1Char('F')));
  // The limit applies to the line's own characters, and the break comes on top, so the event text
  // is one longer than kAccessibleEventChars.
  EXPECT_EQ(AppendedLineEventText(lines),
            QLatin1Char('\n') + QString(kAccessibleEventChars, QLatin1Char('F')));
}

TEST(MemoAccessibility, WordsInAHugeLineAreLookedForNearTheOffset) {
  MemoLines lines;
  lines.append(QStringLiteral("alpha"));
  lines.append(QString(2'000'000, QLatin1Char('F')));
  // The line has no boundary within a million characters either way, so an unlimited search would
  // scan all of it. The result must still contain the offset, but may span at most two windows.
  const auto [start, end] = AccessibleRangeAt(lines, 1'000'000, QAccessible::WordBoundary);
  EXPECT_LE(start, 1'000'000);
  EXPECT_GT(end, 1'000'000);
  EXPECT_LE(end - start, 2 * kBoundaryWindow);
  const auto line = AccessibleRangeAt(lines, 1'000'000, QAccessible::LineBoundary);
  // Line ranges are not cut to the window. "alpha" and its break put the start at 6, and the last
  // line has no break to add to its end.
  EXPECT_EQ(line, (std::pair<qint64, qint64>{6, 6 + 2'000'000}));
}

TEST(MemoAccessibility, OffsetsNeverOverflow) {
  // Qt's accessibility calls take int offsets while the memo counts in 64 bits, so values out of
  // range are held at INT_MAX or 0 instead of wrapping.
  EXPECT_EQ(AccessibleOffset(qint64{5} << 32), INT_MAX);
  EXPECT_EQ(AccessibleOffset(-3), 0);
  EXPECT_EQ(AccessibleOffset(1234), 1234);
}

TEST(MemoAccessibility, TheValueIsTheTextInViewNotTheWholeMemo) {
  auto view = MakeView(20, 5);
  for (int i = 0; i < 1000; ++i) view->appendLine(QStringLiteral("line %1").arg(i));
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
  ASSERT_NE(iface, nullptr);
  QStringList last;
  for (int i = 995; i < 1000; ++i) last << QStringLiteral("line %1").arg(i);
  EXPECT_EQ(iface->text(QAccessible::Value), last.join(QLatin1Char('\n')));
}

}  // namespace
