// Lines shown from a received block's kept bytes read, wrap, trim and paint exactly as the
// rendered lines the memo stored before: the reference here renders each block the way the
// console did (the text decoded from code page 949 up to the first zero byte, the hex digits
// written out) and appends the rendering; the other memo gets the bytes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "memo/memo_accessible.h"
#include "memo/memo_bytes.h"
#include "memo/memo_lines.h"
#include "memo/memo_view.h"
#include "platform/byte_text.h"
#include "platform/cp949.h"

namespace {

// One thing shown: a received block (after a prefix), or one of the console's own lines.
struct Item {
  std::string bytes;
  std::string prefix;
  bool ownLine = false;
};

Item Block(std::string bytes, std::string prefix = {}) {
  return {std::move(bytes), std::move(prefix), false};
}
Item OwnLine(std::string text) {
  return {std::move(text), {}, true};
}

std::string Korean(std::string_view utf8) {
  return FromUtf8(utf8);
}

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(0x80 | (random() & 0x7F));
  return bytes;
}

std::string Repeated(const std::string& piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

// The console's rendering before the memo kept bytes: the text line decoded into the memo
// (plain ASCII one byte a character), the hex line written out in place.
MemoLines::Trimmed AppendRendered(MemoLines& lines, const Item& item, BlockRendering how) {
  if (item.ownLine) return lines.append(QString::fromUtf8(item.bytes));
  if (how == BlockRendering::kHex) {
    const std::string& b = item.bytes;
    return lines.appendLatin1(static_cast<qsizetype>(item.prefix.size() + 2 * b.size()),
                              [&](char* out) {
                                std::memcpy(out, item.prefix.data(), item.prefix.size());
                                BytesToHexText(out + item.prefix.size(), b.data(), b.size());
                              });
  }
  const std::string line = item.prefix + item.bytes.substr(0, item.bytes.find('\0'));
  const auto size = static_cast<qsizetype>(line.size());
  if (IsAsciiText(line))
    return lines.appendLatin1(size, [&](char* out) { std::memcpy(out, line.data(), line.size()); });
  return lines.appendUtf16(size, [&](char16_t* out) { return Cp949ToUtf16(line, out); });
}

MemoLines::Trimmed AppendKept(MemoLines& lines, const Item& item, const KeptBlock& kept,
                              BlockRendering how) {
  if (item.ownLine) return lines.append(QString::fromUtf8(item.bytes));
  return lines.appendBlock(QLatin1StringView(item.prefix), kept, how);
}

QString Slice(const LineText& t, qsizetype from, qsizetype to) {
  return t.slice(from, to);
}

// Up to `count` values spread over [0, end), both ends included.
std::vector<qint64> Spread(qint64 end, qint64 count) {
  std::vector<qint64> at;
  if (end <= 0) return at;
  const qint64 step = std::max<qint64>(1, end / count);
  for (qint64 v = 0; v < end; v += step) at.push_back(v);
  at.push_back(end - 1);
  return at;
}

// Everything a caller can ask of the two storages reads the same.
void ExpectSameLines(const MemoLines& want, const MemoLines& got) {
  ASSERT_EQ(got.firstLine(), want.firstLine());
  ASSERT_EQ(got.endLine(), want.endLine());
  ASSERT_EQ(got.characterCount(), want.characterCount());
  ASSERT_EQ(got.rowCount(), want.rowCount());
  EXPECT_EQ(got.leftTextPrefix(4096), want.leftTextPrefix(4096));
  EXPECT_EQ(got.endPos(), want.endPos());
  for (qint64 line = want.firstLine(); line < want.endLine(); ++line) {
    const LineText w = want.text(line);
    const QString wanted = Slice(w, 0, w.size);
    const LineText g = got.text(line);
    ASSERT_EQ(g.size, w.size) << "line " << line;
    ASSERT_EQ(Slice(g, 0, g.size), wanted) << "line " << line;
    EXPECT_EQ(got.firstRowOf(line), want.firstRowOf(line)) << "line " << line;
    EXPECT_EQ(got.rowsOf(line), want.rowsOf(line)) << "line " << line;
    // Characters one at a time, where a paint reads them.
    for (const qint64 i : Spread(w.size, 300)) {
      EXPECT_EQ(g.at(i).code, w.at(i).code) << "line " << line << " offset " << i;
      EXPECT_EQ(g.at(i).units, w.at(i).units) << "line " << line << " offset " << i;
    }
  }
  for (const qint64 row : Spread(want.rowCount(), 3000)) {
    const auto place = want.locateRow(row);
    ASSERT_EQ(got.locateRow(row), place) << "row " << row;
    const auto span = want.rowSpan(place.first, place.second);
    ASSERT_EQ(got.rowSpan(place.first, place.second), span) << "row " << row;
    EXPECT_EQ(Slice(got.text(place.first), span.first, span.second),
              Slice(want.text(place.first), span.first, span.second))
        << "row " << row;
  }
  const std::vector<qint64> offsets = Spread(want.characterCount() + 1, 400);
  for (const qint64 offset : offsets) {
    const TextPos pos = want.posAt(offset);
    ASSERT_EQ(got.posAt(offset), pos) << "offset " << offset;
    EXPECT_EQ(got.offsetOf(pos), want.offsetOf(pos));
    EXPECT_EQ(got.rowInLineOf(pos), want.rowInLineOf(pos));
    for (const auto type : {QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                            QAccessible::LineBoundary, QAccessible::CharBoundary}) {
      EXPECT_EQ(AccessibleRangeAt(got, offset, type), AccessibleRangeAt(want, offset, type))
          << "offset " << offset << " boundary " << type;
    }
  }
  // Text between places: a few short ranges, and the whole.
  for (std::size_t i = 0; i + 1 < offsets.size(); i += 37) {
    const TextPos from = want.posAt(offsets[i]);
    const TextPos to = want.posAt(std::min(offsets[i] + 5000, want.characterCount()));
    EXPECT_EQ(got.textBetween(from, to), want.textBetween(from, to));
  }
  if (want.characterCount() < (qint64{1} << 22)) {
    EXPECT_EQ(got.textBetween({got.firstLine(), 0}, got.endPos()),
              want.textBetween({want.firstLine(), 0}, want.endPos()));
  }
  EXPECT_EQ(AppendedLineEventText(got), AppendedLineEventText(want));
}

struct BlocksRow {
  const char* name;
  // The blocks are made when the test runs, not with the table: the table is made again in
  // every test process of the suite, and some rows hold blocks of megabytes.
  std::vector<Item> (*items)();
};

const char kBlockOrigin[] = "09:15:30.250 192.168.0.10:5000 ";

std::vector<BlocksRow> BlockRows() {
  return {
      {"AsciiFrames",
       [] {
         return std::vector<Item>{Block("\x02"
                                        "60100000\x03"),
                                  Block("\x02lo110003\x03"), Block("")};
       }},
      {"Cp949Text",
       [] {
         return std::vector<Item>{Block(Korean("출입문 열림 ABC")),
                                  Block(Korean("한글") + "\x01" + Korean("文字")),
                                  Block("xy" + Korean("가"))};
       }},
      {"InvalidSequences",
       [] {
         return std::vector<Item>{Block("\x80"),
                                  Block("\xff\xfe"),
                                  Block("A\xb0"),
                                  Block("\xb0\x20\xb0\xa1"),
                                  Block("\xc9\xa1\xfe\xfe\xa1"),
                                  Block("\x81\x41\x81\x5b\xa1\x7f"),
                                  Block(Noise(3001, 7))};
       }},
      {"ZeroBytes",
       [] {
         const std::string ga = Korean("가");
         return std::vector<Item>{
             Block(std::string("AB\0CD", 5)), Block(std::string("\0\xb0\xa1", 3)),
             Block(ga + std::string("\0", 1) + ga), Block(std::string("\xb0\0\xa1", 3)),
             Block(std::string(40, '\0'))};
       }},
      {"ConsoleLinesBetweenBlocks",
       [] {
         return std::vector<Item>{
             OwnLine("Connect to Server"),
             Block(Korean("가나다")),
             OwnLine(""),
             OwnLine(kBlockOrigin + std::string("Disconnect from Server")),
             Block("\x02"
                   "60100000\x03"),
             OwnLine("Connect Client from Local Address:127.0.0.1 Port:30000 ")};
       }},
      {"TimeAndTerminalBefore",
       [] {
         const std::string origin = kBlockOrigin;
         return std::vector<Item>{Block("\x02"
                                        "60100000\x03",
                                        origin),
                                  Block(Korean("한글 텍스트"), origin),
                                  Block(std::string("\0AB", 3), origin),
                                  Block(Noise(500, 3), origin), Block("", origin)};
       }},
      {"SixteenMegabyteBlocks",
       [] {
         return std::vector<Item>{Block(Noise(16u << 20, 949)),
                                  Block(Repeated(Korean("한글문자 A"), 16u << 20), kBlockOrigin),
                                  OwnLine("between"),
                                  Block(Repeated(std::string("\x02xy\x03 "), 16u << 20))};
       }},
  };
}

void PrintTo(const BlocksRow& row, std::ostream* os) {
  *os << row.name;
}

class KeptBlocks : public ::testing::TestWithParam<BlocksRow> {};

TEST_P(KeptBlocks, BothMemosReadAsTheRenderedLinesAtEveryWidth) {
  const std::vector<Item> items = GetParam().items();
  bool huge = false;
  for (const Item& item : items) huge = huge || item.bytes.size() > (1u << 20);
  for (const BlockRendering how : {BlockRendering::kText, BlockRendering::kHex}) {
    SCOPED_TRACE(how == BlockRendering::kText ? "text" : "hex");
    MemoLines want(0), got(0);
    for (const Item& item : items) {
      AppendRendered(want, item, how);
      AppendKept(got, item, KeptBlock::Keep(item.bytes), how);
    }
    const std::vector<int> widths = huge ? std::vector<int>{80, 13} : std::vector<int>{80, 9, 1};
    for (const int columns : widths) {
      SCOPED_TRACE(columns);
      want.setColumns(columns);
      got.setColumns(columns);
      ExpectSameLines(want, got);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KeptBlocks, ::testing::ValuesIn(BlockRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The scrollback's edges: a limit that holds everything, one character less, only the newest
// line, and one between; each append trims the same whole lines, and lowering the limit later
// does too.
struct EdgeRow {
  const char* name;
  // The limit from the total characters (line breaks counted) and the newest line's.
  qint64 (*limit)(qint64 total, qint64 newest);
};

std::vector<Item> EdgeItems() {
  const std::string origin = "09:15:30.250 10.0.0.5:40112 ";
  std::vector<Item> items;
  for (int i = 0; i < 12; ++i) {
    items.push_back(Block(Korean("가나다라") + std::to_string(i) + std::string("\0zz", 3)));
    items.push_back(Block(Noise(97 + i, i), i % 2 ? origin : std::string()));
    items.push_back(OwnLine("Connect to Server " + std::to_string(i)));
    items.push_back(
        Block("\x02"
              "60100000\x03",
              origin));
  }
  return items;
}

void PrintTo(const EdgeRow& row, std::ostream* os) {
  *os << row.name;
}

class KeptBlocksScrollback : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(KeptBlocksScrollback, TheSameWholeLinesLeave) {
  const std::vector<Item> items = EdgeItems();
  for (const BlockRendering how : {BlockRendering::kText, BlockRendering::kHex}) {
    SCOPED_TRACE(how == BlockRendering::kText ? "text" : "hex");
    MemoLines all(0);
    for (const Item& item : items) AppendRendered(all, item, how);
    const qint64 total = all.characterCount() + 1;
    const qint64 newest = all.text(all.endLine() - 1).size + 1;
    const qint64 limit = GetParam().limit(total, newest);

    MemoLines want(limit), got(limit);
    want.setColumns(7);
    got.setColumns(7);
    for (const Item& item : items) {
      const MemoLines::Trimmed w = AppendRendered(want, item, how);
      const MemoLines::Trimmed g = AppendKept(got, item, KeptBlock::Keep(item.bytes), how);
      ASSERT_EQ(g.lines, w.lines);
      ASSERT_EQ(g.characters, w.characters);
      ASSERT_EQ(g.rows, w.rows);
      EXPECT_EQ(got.leftTextPrefix(4096), want.leftTextPrefix(4096));
    }
    ExpectSameLines(want, got);
    const MemoLines::Trimmed w = want.setLimit(std::max<qint64>(1, limit / 2));
    const MemoLines::Trimmed g = got.setLimit(std::max<qint64>(1, limit / 2));
    EXPECT_EQ(g.lines, w.lines);
    EXPECT_EQ(g.characters, w.characters);
    EXPECT_EQ(g.rows, w.rows);
    ExpectSameLines(want, got);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptBlocksScrollback,
    ::testing::Values(EdgeRow{"HoldsEverything", [](qint64 total, qint64) { return total; }},
                      EdgeRow{"OneCharacterShort", [](qint64 total, qint64) { return total - 1; }},
                      EdgeRow{"OnlyTheNewestLine", [](qint64, qint64 newest) { return newest; }},
                      EdgeRow{"LessThanTheNewestLine", [](qint64, qint64) { return qint64{1}; }},
                      EdgeRow{"AThird", [](qint64 total, qint64) { return total / 3; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A block's bytes are kept once for both memos, and go once the last line showing them has
// left either memo.
TEST(KeptBlock, BytesStayWhileALineShowsThemAndGoAfter) {
  MemoLines text(40), hex(40);
  const std::string bytes = std::string(100'000, 'A');  // a chunk of its own
  {
    const KeptBlock kept = KeptBlock::Keep(bytes);
    ByteChunk* chunk = kept.chunk();
    text.appendBlock(QLatin1StringView(), kept, BlockRendering::kText);
    hex.appendBlock(QLatin1StringView(), kept, BlockRendering::kHex);
    EXPECT_EQ(chunk->references, 3);
    EXPECT_EQ(text.text(text.endLine() - 1).latin1, kept.bytes().data());
    EXPECT_EQ(hex.text(hex.endLine() - 1).hex,
              reinterpret_cast<const unsigned char*>(kept.bytes().data()));
    hex.append(QStringLiteral("next"));  // the block's hex line leaves
    EXPECT_EQ(chunk->references, 2);
  }
  text.append(QStringLiteral("next"));  // the last line showing it leaves: its chunk goes
  EXPECT_EQ(text.lineCount(), 1);
  EXPECT_EQ(hex.lineCount(), 1);
}

// A text line cut short at a zero byte keeps its text, not the block: at the default scrollback
// a memo of short text lines would otherwise keep every block they came from.
TEST(KeptBlock, ATextLineCutShortKeepsItsTextNotTheBlock) {
  MemoLines text(0), hex(0);
  std::string bytes = Korean("가나") + "AB";
  bytes += std::string(100'000, '\0');
  const std::string origin = "09:15:30.250 10.0.0.5:40112 ";
  const KeptBlock kept = KeptBlock::Keep(bytes);
  text.appendBlock(QLatin1StringView(origin), kept, BlockRendering::kText);
  text.appendBlock(QLatin1StringView(), kept, BlockRendering::kText);
  EXPECT_EQ(kept.chunk()->references, 1);
  hex.appendBlock(QLatin1StringView(), kept, BlockRendering::kHex);
  EXPECT_EQ(kept.chunk()->references, 2);
  const LineText first = text.text(text.firstLine());
  EXPECT_EQ(first.slice(0, first.size), QString::fromLatin1(origin) + QString::fromUtf8("가나AB"));
}

TEST(KeptBlock, ClearingAndDestroyingAMemoLetItsBlocksGo) {
  const KeptBlock kept = KeptBlock::Keep("\x02xy100000\x03");
  {
    MemoLines a(0), b(0);
    for (int i = 0; i < 3; ++i) {
      a.appendBlock(QLatin1StringView(), kept, BlockRendering::kHex);
      b.appendBlock(QLatin1StringView(), kept, BlockRendering::kText);
    }
    EXPECT_EQ(kept.chunk()->references, 1 + 6 + 1);  // this one, the lines, the store's
    a.clear();
    EXPECT_EQ(kept.chunk()->references, 1 + 3 + 1);
  }
  EXPECT_EQ(kept.chunk()->references, 1 + 1);
}

// The widget: painted, selected, copied and read by assistive technology the same.
std::unique_ptr<MemoView> ShownView() {
  auto view = std::make_unique<MemoView>();
  view->setScrollbackLimit(0);
  view->resize(view->sizeForGrid(37, 12));
  view->show();
  return view;
}

TEST(KeptBlockView, PaintsCopiesAndReadsAsTheRenderedLines) {
  const std::vector<Item> items = BlockRows()[5].items();  // with the time and terminal
  for (const BlockRendering how : {BlockRendering::kText, BlockRendering::kHex}) {
    SCOPED_TRACE(how == BlockRendering::kText ? "text" : "hex");
    auto want = ShownView();
    auto got = ShownView();
    for (const Item& item : items) {
      if (item.ownLine) {
        want->appendLine(QString::fromUtf8(item.bytes));
        got->appendLine(QString::fromUtf8(item.bytes));
        continue;
      }
      MemoLines reference(0);
      AppendRendered(reference, item, how);
      const LineText t = reference.text(reference.endLine() - 1);
      want->appendLine(t.slice(0, t.size));
      got->appendBlockLine(QLatin1StringView(item.prefix), KeptBlock::Keep(item.bytes), how);
    }
    QApplication::processEvents();
    for (const int row : {0, 5, got->wrappedRowCount() / 2}) {
      want->verticalScrollBar()->setValue(row);
      got->verticalScrollBar()->setValue(row);
      want->selectAll();
      got->selectAll();
      EXPECT_EQ(got->grab().toImage(), want->grab().toImage()) << "row " << row;
    }
    EXPECT_EQ(got->selectedText(), want->selectedText());
    EXPECT_EQ(got->text(), want->text());
    for (int row = 0; row < want->wrappedRowCount(); ++row)
      EXPECT_EQ(got->rowText(row), want->rowText(row)) << "row " << row;

    QAccessibleInterface* w = QAccessible::queryAccessibleInterface(want.get());
    QAccessibleInterface* g = QAccessible::queryAccessibleInterface(got.get());
    ASSERT_NE(w, nullptr);
    ASSERT_NE(g, nullptr);
    const int count = w->textInterface()->characterCount();
    EXPECT_EQ(g->textInterface()->characterCount(), count);
    EXPECT_EQ(g->textInterface()->text(0, count), w->textInterface()->text(0, count));
    EXPECT_EQ(g->text(QAccessible::Value), w->text(QAccessible::Value));
  }
}

}  // namespace
