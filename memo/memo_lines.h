#pragma once
// The memo's lines: compact storage with a scrollback limit, and the row index of the wrap.
//
// Lines are packed into pages of shared storage, one byte a character for a line whose
// characters all fit Latin-1 (plain ASCII text, the console's own event lines) and two bytes
// for any other; a caller can write a line's characters straight into that storage. A line
// that shows a received block holds a reference to the block's bytes (memo_bytes.h), kept once
// for every memo that shows them, and its prefix: its characters (hex digits, or the code page
// 949 text) are made from the bytes when they are read, never stored.
// Past the limit the oldest whole lines leave first; the newest line always stays, whatever
// its size. A page is freed once its last line has left, so memory follows the limit; where
// its storage comes from and goes to is the page allocator's (memo_pages.h).
//
// Lines carry absolute numbers, counted from the first line ever added, so a place in the
// text stays valid until its line leaves. Character offsets and rows, as callers see them,
// are counted from the oldest line held. Plain C++ over Qt Core: tested without a widget.
#include <QString>
#include <QStringView>
#include <array>
#include <compare>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "memo/memo_bytes.h"
#include "memo/memo_pages.h"
#include "memo/memo_wrap.h"

// How a line shows a received block's bytes.
enum class BlockRendering : quint8 {
  kText,  // code page 949 text up to the first zero byte (one U+FFFD a bad byte)
  kHex,   // every byte as two uppercase hex digits
};

// A place in the text: a line (absolute number) and a character offset (UTF-16 units) in it.
struct TextPos {
  qint64 line = 0;
  qsizetype offset = 0;
  auto operator<=>(const TextPos&) const = default;
};

class MemoLines {
 public:
  // Characters kept by default, each line break counting as one: 64 Mi.
  static constexpr qint64 kDefaultLimit = qint64{64} << 20;

  explicit MemoLines(qint64 limit = kDefaultLimit);
  ~MemoLines();
  MemoLines(const MemoLines&) = delete;
  MemoLines& operator=(const MemoLines&) = delete;

  // What left the front: whole lines, their characters (with their line breaks) and rows.
  struct Trimmed {
    qint64 lines = 0;
    qint64 characters = 0;
    qint64 rows = 0;
  };

  // The limit in characters, 0 for none. Lowering it lets lines leave at once.
  Trimmed setLimit(qint64 limit);
  qint64 limit() const { return limit_; }

  // Appends a line of `size` one-byte (Latin-1) characters, which fill(char*) writes in place.
  template <class Fill>
  Trimmed appendLatin1(qsizetype size, Fill&& fill) {
    fill(beginLine(size, Kind::kLatin1));
    return finishLine(size);
  }
  // Appends a line of at most `capacity` UTF-16 units, which fill(char16_t*) writes in place,
  // returning how many it wrote.
  template <class Fill>
  Trimmed appendUtf16(qsizetype capacity, Fill&& fill) {
    auto* at = reinterpret_cast<char16_t*>(beginLine(2 * capacity, Kind::kUtf16));
    return finishLine(static_cast<qsizetype>(fill(at)));
  }
  // Appends a line, one byte a character when every character fits Latin-1.
  Trimmed append(QStringView line);
  // Appends a line that shows a kept block: `prefix` as it is, then the bytes as `rendering`
  // says. The line holds a reference to the bytes until it leaves; a text line that is not
  // plain ASCII is decoded once here (for its length and rows) and again whenever it is read
  // and no longer in the small cache of decoded lines.
  Trimmed appendBlock(QLatin1StringView prefix, const KeptBlock& block, BlockRendering rendering);
  // Removes every line.
  void clear();

  // Characters a row; lays every line out again when it changes.
  void setColumns(int columns);
  int columns() const { return columns_; }

  // Lines held: absolute numbers [firstLine, endLine).
  qint64 firstLine() const { return originLine_; }
  qint64 endLine() const { return endLine_; }
  qint64 lineCount() const { return endLine_ - originLine_; }
  bool empty() const { return lineCount() == 0; }
  // A line's characters. Those of a block's decoded text live in a cache of a few lines: they
  // stay valid until the text of several other lines has been read.
  LineText text(qint64 line) const;
  // The end of the last line ({endLine, 0} when empty).
  TextPos endPos() const;
  // The place itself when its line is held; the start of the oldest line when its line has
  // left; the end of the text when it lies beyond it.
  TextPos clamp(TextPos pos) const;

  // Offsets in the text as lines joined with '\n', counted from the oldest line held.
  qint64 characterCount() const;
  qint64 offsetOf(TextPos pos) const;
  TextPos posAt(qint64 offset) const;
  // The text between two places, lines joined with '\n'.
  QString textBetween(TextPos from, TextPos to) const;

  // The start of the lines that left in the latest append or limit change, joined and each
  // followed by its line break: at most maxChars, and never more than 4,096 characters (for
  // assistive technology; the lines themselves are gone).
  QString leftTextPrefix(qsizetype maxChars) const;

  // Rows at the current column count, counted from the oldest line held.
  qint64 rowCount() const { return endRow_ - originRow_; }
  qint64 firstRowOf(qint64 line) const;
  qint64 rowsOf(qint64 line) const;
  // The line showing a row, and the row's index within that line.
  std::pair<qint64, qint64> locateRow(qint64 row) const;
  // The offsets [from, to) that row r of a line shows.
  std::pair<qsizetype, qsizetype> rowSpan(qint64 line, qint64 r) const;
  // The row within its line that shows an offset.
  qint64 rowInLineOf(TextPos pos) const;

 private:
  // Kind bits of a line. A block line stores a BlockRecord and its prefix; kDecoded marks a
  // text line that is not plain ASCII.
  enum Kind : quint8 {
    kLatin1 = 0,
    kUtf16 = 1,
    kSimple = 2,
    kBlock = 4,
    kHexBlock = 8,
    kDecoded = 16,
  };
  struct Page;
  struct LineRef {
    const Page* page;
    qsizetype index;
  };
  // The decoded text of a block line, in a cache slot.
  struct Decoded {
    qint64 line = -1;
    std::unique_ptr<char16_t[]> text;
    qsizetype capacity = 0;
  };

  // Room for `bytes` at the end of the last page (a fresh page when they do not fit), aligned
  // as the kind needs.
  char* beginLine(qsizetype bytes, quint8 kind);
  Trimmed finishLine(qsizetype size);
  // Counts the page's newest line (its characters, rows) and trims.
  Trimmed countLine(Page& page, qsizetype size);
  LineText textOf(const Page& page, qsizetype index) const;
  // The cache slot for a line's decoded text: a free or the least recent one of its size class.
  Decoded& decodedSlot(qint64 line, qsizetype units) const;
  const char16_t* decode(qint64 line, const Page& page, qsizetype index) const;
  // Releases the blocks of the lines held.
  void releaseHeld();
  // Appends the first `chars` characters of a leaving line to leftText_, decoding no more of
  // a block than they need.
  void appendLeavingText(const Page& page, qsizetype index, qsizetype chars);
  Trimmed trim();
  // Frees the pages whose lines have all left, keeping some storage for the next pages.
  void dropLeftPages();
  LineRef find(qint64 line) const;
  const Page& pageOfRow(qint64 absoluteRow) const;
  qint64 lineRows(const Page& page, qsizetype index) const;
  const std::vector<quint32>& rowStartsOf(qint64 line) const;

  qint64 limit_;
  int columns_ = 80;
  std::deque<Page> pages_;
  PageAllocator allocator_;
  // Absolute counters: the oldest line held and the end of the text.
  qint64 originLine_ = 0, endLine_ = 0;
  qint64 originChar_ = 0, endChar_ = 0;  // with one line break after every line
  qint64 originRow_ = 0, endRow_ = 0;
  // The start of what left in the latest change.
  QString leftText_;
  // The line being appended.
  quint8 pendingKind_ = kLatin1;
  // Decoded block lines: two slots for large lines, the rest for small ones.
  static constexpr int kLargeSlots = 2, kDecodedSlots = 8;
  mutable std::array<Decoded, kDecodedSlots> decoded_;
  mutable int lastLarge_ = 0, nextSmall_ = kLargeSlots;
  // Row starts of the last wide line asked about (a huge line is walked once, not per paint).
  mutable qint64 cachedLine_ = -1;
  mutable int cachedColumns_ = 0;
  mutable std::vector<quint32> cachedStarts_;
};
