#include "memo/memo_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/cp949.h"

namespace {

// Shared pages hold this many bytes of text; a line this long or longer gets a page of its
// own, sized to it.
constexpr qsizetype kPageBytes = qsizetype{256} << 10;
constexpr qsizetype kOwnPageFrom = qsizetype{64} << 10;
// Lines a page holds at most, so that empty lines too take their share of pages, and so that
// walking a page stays short.
constexpr qsizetype kPageLines = 8192;
// Characters of the lines that left in the latest change kept for leftTextPrefix.
constexpr qsizetype kLeftTextKept = 4096;
// Decoded block lines longer than this many UTF-16 units take a large slot of the cache.
constexpr qsizetype kSmallDecoded = qsizetype{64} << 10;

}  // namespace

// What a block line stores: its block (a reference counted in the chunk) and its length;
// its prefix follows. `rows` serves a line that is not simple, at the current column count.
struct BlockRecord {
  ByteChunk* chunk;
  quint32 offset;  // of the bytes in the chunk
  quint32 size;    // bytes shown (a text line's up to the first zero byte)
  quint32 chars;   // characters, the prefix's included
  quint32 rows;
};

struct MemoLines::Page {
  PageBlock block;
  qsizetype used = 0;
  bool own = false;  // holds one line and takes no other
  // Some line's characters differ from its stored bytes (UTF-16 text, a block line).
  bool irregular = false;
  std::vector<quint32> ends;  // byte end of each line
  std::vector<quint8> kinds;  // Kind bits of each line
  qint64 firstLine = 0;       // absolute number of its first line
  qint64 charBase = 0;        // absolute offset of its first line's first character
  qint64 rowBase = 0;         // absolute row of its first line's first row
  qint64 rows = 0;            // rows of all its lines

  qsizetype lines() const { return static_cast<qsizetype>(ends.size()); }
  quint8 kind(qsizetype i) const { return kinds[static_cast<std::size_t>(i)]; }
  bool utf16(qsizetype i) const { return kind(i) & kUtf16; }
  bool simple(qsizetype i) const { return kind(i) & kSimple; }
  bool isBlock(qsizetype i) const { return kind(i) & kBlock; }
  // Where a line of the kind starts when the page's bytes so far end at `after`: on an even
  // byte for UTF-16, on a multiple of eight for a block's record.
  static qsizetype alignedStart(qsizetype after, quint8 kind) {
    if (kind & kBlock) return (after + 7) & ~qsizetype{7};
    return kind & kUtf16 ? (after + 1) & ~qsizetype{1} : after;
  }
  // Byte start of line i.
  qsizetype start(qsizetype i) const {
    return alignedStart(i == 0 ? 0 : ends[static_cast<std::size_t>(i - 1)], kind(i));
  }
  BlockRecord record(qsizetype i) const {
    BlockRecord r;
    std::memcpy(&r, block.bytes.get() + start(i), sizeof r);
    return r;
  }
  void setRecord(qsizetype i, const BlockRecord& r) {
    std::memcpy(block.bytes.get() + start(i), &r, sizeof r);
  }
  const char* prefix(qsizetype i) const {
    return block.bytes.get() + start(i) + sizeof(BlockRecord);
  }
  qsizetype prefixSize(qsizetype i) const {
    return ends[static_cast<std::size_t>(i)] - start(i) - qsizetype{sizeof(BlockRecord)};
  }
  qsizetype length(qsizetype i) const {
    if (isBlock(i)) return record(i).chars;
    const qsizetype bytes = ends[static_cast<std::size_t>(i)] - start(i);
    return utf16(i) ? bytes / 2 : bytes;
  }
  // The characters of any line but a decoded block line.
  LineText text(qsizetype i) const {
    LineText t;
    t.size = length(i);
    if (isBlock(i)) {
      const BlockRecord r = record(i);
      const char* bytes = r.chunk->block.bytes.get() + r.offset;
      t.prefix = prefix(i);
      t.prefixSize = prefixSize(i);
      if (kind(i) & kHexBlock) {
        t.hex = reinterpret_cast<const unsigned char*>(bytes);
      } else {
        t.latin1 = bytes;
      }
    } else if (utf16(i)) {
      t.utf16 = reinterpret_cast<const char16_t*>(block.bytes.get() + start(i));
    } else {
      t.latin1 = block.bytes.get() + start(i);
    }
    return t;
  }
  // Absolute offset of line i's first character.
  qint64 charStart(qsizetype i) const {
    if (!irregular) return charBase + start(i) + i;
    qint64 offset = charBase;
    for (qsizetype j = 0; j < i; ++j) offset += length(j) + 1;
    return offset;
  }
  qint64 charEnd() const { return charStart(lines() - 1) + length(lines() - 1) + 1; }
};

MemoLines::MemoLines(qint64 limit) : limit_(std::max<qint64>(0, limit)) {}
MemoLines::~MemoLines() {
  releaseHeld();
}

void MemoLines::releaseHeld() {
  for (Page& page : pages_) {
    for (qsizetype i = std::max<qint64>(0, originLine_ - page.firstLine); i < page.lines(); ++i) {
      if (page.isBlock(i)) ReleaseChunk(page.record(i).chunk);
    }
  }
}

MemoLines::Trimmed MemoLines::setLimit(qint64 limit) {
  limit_ = std::max<qint64>(0, limit);
  return trim();
}

char* MemoLines::beginLine(qsizetype bytes, quint8 kind) {
  pendingKind_ = kind;
  Page* page = pages_.empty() ? nullptr : &pages_.back();
  const bool fits = page != nullptr && !page->own && page->lines() < kPageLines &&
                    Page::alignedStart(page->used, kind) + bytes <= page->block.capacity;
  if (!fits) {
    Page fresh;
    fresh.own = bytes >= kOwnPageFrom;
    fresh.block = allocator_.Take(fresh.own ? bytes : std::max(bytes, kPageBytes));
    fresh.firstLine = endLine_;
    fresh.charBase = endChar_;
    fresh.rowBase = endRow_;
    pages_.push_back(std::move(fresh));
    page = &pages_.back();
  }
  return page->block.bytes.get() + Page::alignedStart(page->used, kind);
}

MemoLines::Trimmed MemoLines::finishLine(qsizetype size) {
  Page& page = pages_.back();
  const bool utf16 = pendingKind_ & kUtf16;
  const qsizetype start = Page::alignedStart(page.used, pendingKind_);
  const qsizetype end = start + (utf16 ? 2 * size : size);
  page.ends.push_back(static_cast<quint32>(end));
  page.kinds.push_back(pendingKind_);
  page.used = end;
  const qsizetype index = page.lines() - 1;
  if (utf16) {
    page.irregular = true;
    if (IsSimple(page.text(index))) page.kinds.back() |= kSimple;
    // A page of its own gives back the memory its line did not use (decoded text is often
    // shorter than the bytes it came from), but keeps its size, so that it can serve the next
    // page once its line has left.
    if (page.own && page.block.capacity - page.used > page.block.capacity / 4)
      PageAllocator::ReleaseTail(page.block, page.used);
  } else {
    page.kinds.back() |= kSimple;
  }
  return countLine(page, size);
}

MemoLines::Trimmed MemoLines::countLine(Page& page, qsizetype size) {
  const qsizetype index = page.lines() - 1;
  qint64 rows = 0;
  if (page.simple(index)) {
    rows = SimpleRows(size, columns_);
  } else {
    // A wide line is walked once: its row starts serve the paints that follow as well.
    cachedStarts_ = RowStarts(textOf(page, index), columns_);
    cachedLine_ = endLine_;
    cachedColumns_ = columns_;
    rows = static_cast<qint64>(cachedStarts_.size());
    if (page.isBlock(index)) {
      BlockRecord r = page.record(index);
      r.rows = static_cast<quint32>(rows);
      page.setRecord(index, r);
    }
  }
  page.rows += rows;
  endRow_ += rows;
  endChar_ += size + 1;
  ++endLine_;
  return trim();
}

MemoLines::Trimmed MemoLines::appendBlock(QLatin1StringView prefix, const KeptBlock& block,
                                          BlockRendering rendering) {
  if (block.chunk() == nullptr) return appendBlock(prefix, KeptBlock::Keep({}), rendering);
  std::string_view bytes = block.bytes();
  quint8 kind = kBlock;
  if (rendering == BlockRendering::kHex) {
    kind |= kHexBlock | kSimple;
  } else {
    bytes = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
    const bool ascii = IsAsciiText(bytes);
    // A line that shows less than half of its block (cut at a zero byte) stores what it shows,
    // so that the rest of the block does not stay for it.
    if (2 * bytes.size() < block.bytes().size()) {
      const qsizetype size = prefix.size() + static_cast<qsizetype>(bytes.size());
      if (ascii) {
        return appendLatin1(size, [&](char* out) {
          if (prefix.size() > 0) std::memcpy(out, prefix.data(), prefix.size());
          if (!bytes.empty()) std::memcpy(out + prefix.size(), bytes.data(), bytes.size());
        });
      }
      return appendUtf16(size, [&](char16_t* out) {
        for (qsizetype i = 0; i < prefix.size(); ++i)
          out[i] = static_cast<unsigned char>(prefix.data()[i]);
        return prefix.size() + static_cast<qsizetype>(Cp949ToUtf16(bytes, out + prefix.size()));
      });
    }
    kind |= ascii ? kSimple : kDecoded;
  }
  const qsizetype prefixSize = prefix.size();
  ByteChunk* chunk = block.chunk();
  BlockRecord r{};
  r.chunk = chunk;
  r.offset = static_cast<quint32>(bytes.data() - chunk->block.bytes.get());
  r.size = static_cast<quint32>(bytes.size());
  if (rendering == BlockRendering::kHex) {
    r.chars = static_cast<quint32>(prefixSize + 2 * r.size);
  } else if (kind & kSimple) {
    r.chars = static_cast<quint32>(prefixSize + r.size);
  } else {
    // Decoded once for its length and rows; the text stays in the cache for the paint that
    // follows.
    Decoded& slot = decodedSlot(endLine_, prefixSize + r.size);
    for (qsizetype i = 0; i < prefixSize; ++i)
      slot.text[i] = static_cast<unsigned char>(prefix.data()[i]);
    r.chars = static_cast<quint32>(prefixSize +
                                   qsizetype(Cp949ToUtf16(bytes, slot.text.get() + prefixSize)));
  }
  char* at = beginLine(qsizetype{sizeof(BlockRecord)} + prefixSize, kind);
  Page& page = pages_.back();
  const qsizetype start = Page::alignedStart(page.used, kind);
  std::memcpy(at, &r, sizeof r);
  if (prefixSize > 0)
    std::memcpy(at + sizeof r, prefix.data(), static_cast<std::size_t>(prefixSize));
  RetainChunk(chunk);
  page.ends.push_back(static_cast<quint32>(start + qsizetype{sizeof r} + prefixSize));
  page.kinds.push_back(kind);
  page.used = page.ends.back();
  page.irregular = true;
  if ((kind & kDecoded) && IsSimple(textOf(page, page.lines() - 1))) page.kinds.back() |= kSimple;
  return countLine(page, r.chars);
}

MemoLines::Decoded& MemoLines::decodedSlot(qint64 line, qsizetype units) const {
  int at;
  if (units > kSmallDecoded) {
    at = 1 - lastLarge_;
    lastLarge_ = at;
  } else {
    at = nextSmall_;
    nextSmall_ = nextSmall_ + 1 == kDecodedSlots ? kLargeSlots : nextSmall_ + 1;
  }
  Decoded& slot = decoded_[static_cast<std::size_t>(at)];
  // Grown as needed; a large slot far larger than needed is given back.
  if (slot.capacity < units || slot.capacity > std::max<qsizetype>(4 * units, kSmallDecoded)) {
    slot.text = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(units));
    slot.capacity = units;
  }
  slot.line = line;
  return slot;
}

const char16_t* MemoLines::decode(qint64 line, const Page& page, qsizetype index) const {
  for (int i = 0; i < kDecodedSlots; ++i) {
    if (decoded_[static_cast<std::size_t>(i)].line == line) {
      if (i < kLargeSlots) lastLarge_ = i;
      return decoded_[static_cast<std::size_t>(i)].text.get();
    }
  }
  const BlockRecord r = page.record(index);
  const qsizetype prefixSize = page.prefixSize(index);
  Decoded& slot = decodedSlot(line, prefixSize + r.size);
  const char* prefix = page.prefix(index);
  for (qsizetype i = 0; i < prefixSize; ++i) slot.text[i] = static_cast<unsigned char>(prefix[i]);
  Cp949ToUtf16({r.chunk->block.bytes.get() + r.offset, r.size}, slot.text.get() + prefixSize);
  return slot.text.get();
}

LineText MemoLines::textOf(const Page& page, qsizetype index) const {
  if (!(page.kind(index) & kDecoded)) return page.text(index);
  LineText t;
  t.size = page.length(index);
  t.utf16 = decode(page.firstLine + index, page, index);
  return t;
}

MemoLines::Trimmed MemoLines::append(QStringView line) {
  const qsizetype size = line.size();
  const char16_t* src = line.utf16();
  char16_t bits = 0;
  for (qsizetype i = 0; i < size; ++i) bits |= src[i];
  if ((bits & 0xFF00) == 0) {
    return appendLatin1(size, [&](char* out) {
      for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>(src[i]);
    });
  }
  return appendUtf16(size, [&](char16_t* out) {
    std::memcpy(out, src, static_cast<std::size_t>(size) * sizeof(char16_t));
    return size;
  });
}

void MemoLines::dropLeftPages() {
  while (!pages_.empty() && pages_.front().firstLine + pages_.front().lines() <= originLine_) {
    allocator_.Give(std::move(pages_.front().block));
    pages_.pop_front();
  }
}

QString MemoLines::leftTextPrefix(qsizetype maxChars) const {
  return leftText_.left(maxChars);
}

MemoLines::Trimmed MemoLines::trim() {
  Trimmed trimmed;
  leftText_.clear();
  if (limit_ == 0) return trimmed;
  while (lineCount() > 1 && endChar_ - originChar_ > limit_) {
    const LineRef ref = find(originLine_);
    const Page& page = *ref.page;
    const qsizetype index = ref.index;
    if (leftText_.size() < kLeftTextKept) {
      const qsizetype wanted =
          std::min<qsizetype>(page.length(index), kLeftTextKept - leftText_.size());
      appendLeavingText(page, index, wanted);
      if (leftText_.size() < kLeftTextKept) leftText_.append(QLatin1Char('\n'));
    }
    const qint64 characters = page.length(index) + 1;
    const qint64 rows = lineRows(page, index);
    if (page.isBlock(index)) ReleaseChunk(page.record(index).chunk);
    originChar_ += characters;
    originRow_ += rows;
    ++originLine_;
    trimmed.lines += 1;
    trimmed.characters += characters;
    trimmed.rows += rows;
  }
  if (cachedLine_ >= 0 && cachedLine_ < originLine_) cachedLine_ = -1;
  for (Decoded& slot : decoded_) {
    if (slot.line >= 0 && slot.line < originLine_) slot.line = -1;
  }
  dropLeftPages();
  return trimmed;
}

void MemoLines::appendLeavingText(const Page& page, qsizetype index, qsizetype chars) {
  if (!(page.kind(index) & kDecoded) || chars == page.length(index)) {
    textOf(page, index).appendTo(leftText_, 0, chars);
    return;
  }
  // The start of a long line: its prefix and enough bytes for `chars` characters (each takes
  // one or two bytes; only the last character decoded from a cut sequence can differ).
  const BlockRecord r = page.record(index);
  const qsizetype prefixSize = std::min(page.prefixSize(index), chars);
  leftText_.append(QLatin1StringView(page.prefix(index), prefixSize));
  const qsizetype wanted = chars - prefixSize;
  const qsizetype take = std::min<qsizetype>(r.size, 2 * wanted + 2);
  std::vector<char16_t> units(static_cast<std::size_t>(take));
  const std::size_t got = Cp949ToUtf16(
      {r.chunk->block.bytes.get() + r.offset, static_cast<std::size_t>(take)}, units.data());
  leftText_.append(QStringView(units.data(), std::min<qsizetype>(wanted, qsizetype(got))));
}

void MemoLines::clear() {
  releaseHeld();
  for (Decoded& slot : decoded_) slot = Decoded{};
  pages_.clear();
  allocator_.Clear();
  leftText_.clear();
  originLine_ = endLine_;
  originChar_ = endChar_;
  originRow_ = endRow_;
  cachedLine_ = -1;
  std::vector<quint32>().swap(cachedStarts_);
}

void MemoLines::setColumns(int columns) {
  columns = std::max(1, columns);
  if (columns == columns_) return;
  columns_ = columns;
  cachedLine_ = -1;
  if (pages_.empty()) return;
  qint64 row = originRow_;
  for (Page& page : pages_) {
    page.rowBase = row;
    page.rows = 0;
    for (qsizetype i = 0; i < page.lines(); ++i) {
      if (page.isBlock(i) && !page.simple(i) && page.firstLine + i >= originLine_) {
        BlockRecord r = page.record(i);
        r.rows = static_cast<quint32>(RowsOf(textOf(page, i), false, columns_));
        page.setRecord(i, r);
      }
      page.rows += lineRows(page, i);
    }
    row += page.rows;
  }
  // The oldest line held starts at row 0 again; the rows of lines already gone from the first
  // page count before it.
  const Page& first = pages_.front();
  qint64 dead = 0;
  for (qsizetype i = 0; i < originLine_ - first.firstLine; ++i) dead += lineRows(first, i);
  originRow_ += dead;
  endRow_ = row;
}

qint64 MemoLines::lineRows(const Page& page, qsizetype index) const {
  if (page.simple(index)) return SimpleRows(page.length(index), columns_);
  if (page.isBlock(index)) return page.record(index).rows;
  if (page.lines() == 1 && page.rows > 0) return page.rows;
  return RowsOf(page.text(index), false, columns_);
}

MemoLines::LineRef MemoLines::find(qint64 line) const {
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), line,
                                   [](qint64 l, const Page& p) { return l < p.firstLine; });
  const Page& page = *(it - 1);
  return {&page, static_cast<qsizetype>(line - page.firstLine)};
}

LineText MemoLines::text(qint64 line) const {
  if (line < originLine_ || line >= endLine_) return {};
  const LineRef ref = find(line);
  return textOf(*ref.page, ref.index);
}

TextPos MemoLines::endPos() const {
  if (empty()) return {endLine_, 0};
  return {endLine_ - 1, text(endLine_ - 1).size};
}

TextPos MemoLines::clamp(TextPos pos) const {
  if (empty() || pos.line < originLine_) return {originLine_, 0};
  if (pos.line >= endLine_) return endPos();
  return {pos.line, std::clamp<qsizetype>(pos.offset, 0, text(pos.line).size)};
}

qint64 MemoLines::characterCount() const {
  return empty() ? 0 : endChar_ - originChar_ - 1;
}

qint64 MemoLines::offsetOf(TextPos pos) const {
  if (empty()) return 0;
  pos = clamp(pos);
  const LineRef ref = find(pos.line);
  return ref.page->charStart(ref.index) + pos.offset - originChar_;
}

TextPos MemoLines::posAt(qint64 offset) const {
  if (empty()) return endPos();
  const qint64 absolute = originChar_ + std::clamp<qint64>(offset, 0, characterCount());
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), absolute,
                                   [](qint64 o, const Page& p) { return o < p.charBase; });
  const Page& page = *(it - 1);
  qsizetype index = 0;
  if (!page.irregular) {
    // Line i ends (before its break) at charBase + ends[i] + i, which grows with i.
    qsizetype low = 0, high = page.lines() - 1;
    while (low < high) {
      const qsizetype mid = (low + high) / 2;
      if (page.charBase + page.ends[static_cast<std::size_t>(mid)] + mid < absolute) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    index = low;
  } else {
    qint64 start = page.charBase;
    while (index + 1 < page.lines() && start + page.length(index) < absolute) {
      start += page.length(index) + 1;
      ++index;
    }
  }
  const qint64 line = page.firstLine + index;
  if (line < originLine_) return {originLine_, 0};
  return {line, static_cast<qsizetype>(absolute - page.charStart(index))};
}

QString MemoLines::textBetween(TextPos from, TextPos to) const {
  from = clamp(from);
  to = clamp(to);
  if (empty() || !(from < to)) return {};
  QString out;
  out.reserve(static_cast<qsizetype>(offsetOf(to) - offsetOf(from)));
  for (qint64 line = from.line; line <= to.line; ++line) {
    const LineText t = text(line);
    const qsizetype a = line == from.line ? from.offset : 0;
    const qsizetype b = line == to.line ? to.offset : t.size;
    t.appendTo(out, a, b);
    if (line < to.line) out.append(QLatin1Char('\n'));
  }
  return out;
}

const MemoLines::Page& MemoLines::pageOfRow(qint64 absoluteRow) const {
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), absoluteRow,
                                   [](qint64 r, const Page& p) { return r < p.rowBase; });
  return *(it - 1);
}

qint64 MemoLines::firstRowOf(qint64 line) const {
  if (empty()) return 0;
  line = std::clamp(line, originLine_, endLine_ - 1);
  const LineRef ref = find(line);
  qint64 row = ref.page->rowBase;
  for (qsizetype i = 0; i < ref.index; ++i) row += lineRows(*ref.page, i);
  return row - originRow_;
}

qint64 MemoLines::rowsOf(qint64 line) const {
  if (line < originLine_ || line >= endLine_) return 0;
  const LineRef ref = find(line);
  return lineRows(*ref.page, ref.index);
}

std::pair<qint64, qint64> MemoLines::locateRow(qint64 row) const {
  if (empty()) return {endLine_, 0};
  const qint64 absolute = originRow_ + std::clamp<qint64>(row, 0, rowCount() - 1);
  const Page& page = pageOfRow(absolute);
  qint64 start = page.rowBase;
  for (qsizetype i = 0;; ++i) {
    const qint64 rows = lineRows(page, i);
    if (absolute < start + rows || i + 1 == page.lines()) {
      const qint64 line = std::max(page.firstLine + i, originLine_);
      return {line, line == page.firstLine + i ? absolute - start : 0};
    }
    start += rows;
  }
}

const std::vector<quint32>& MemoLines::rowStartsOf(qint64 line) const {
  if (cachedLine_ != line || cachedColumns_ != columns_) {
    cachedStarts_ = RowStarts(text(line), columns_);
    cachedLine_ = line;
    cachedColumns_ = columns_;
  }
  return cachedStarts_;
}

std::pair<qsizetype, qsizetype> MemoLines::rowSpan(qint64 line, qint64 r) const {
  if (line < originLine_ || line >= endLine_) return {0, 0};
  const LineRef ref = find(line);
  const qsizetype length = ref.page->length(ref.index);
  if (ref.page->simple(ref.index)) {
    const qsizetype from = std::min<qsizetype>(length, static_cast<qsizetype>(r * columns_));
    return {from, std::min<qsizetype>(length, from + columns_)};
  }
  const auto& starts = rowStartsOf(line);
  if (r < 0 || r >= static_cast<qint64>(starts.size())) return {length, length};
  const qsizetype from = starts[static_cast<std::size_t>(r)];
  const qsizetype to =
      r + 1 < static_cast<qint64>(starts.size()) ? qsizetype{starts[r + 1]} : length;
  return {from, to};
}

qint64 MemoLines::rowInLineOf(TextPos pos) const {
  if (empty()) return 0;
  pos = clamp(pos);
  const LineRef ref = find(pos.line);
  if (ref.page->simple(ref.index)) {
    return std::min<qint64>(pos.offset / columns_, lineRows(*ref.page, ref.index) - 1);
  }
  const auto& starts = rowStartsOf(pos.line);
  return std::upper_bound(starts.begin(), starts.end(), static_cast<quint32>(pos.offset)) -
         starts.begin() - 1;
}
