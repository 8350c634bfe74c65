/*
 * Presents the rows of a TerminalLinks as a Qt table. The model keeps just the row ids, in display
 * order, and looks a row up by its id whenever a cell is read. reset() rebuilds the id list, while
 * refresh() brings it up to date in steps that let views keep their selection where possible; both
 * call Sync on the links first. next_unseen_ is the first id not yet considered, so refresh()
 * finds new links without going over the old ones. Views learn of changed values when refresh() is
 * called.
 */
#include "window/terminals_model.h"

#include <QDateTime>
#include <algorithm>
#include <unordered_map>

#include "notation/dotted_ipv4.h"
#include "notation/whole_number.h"
#include "platform/cp949.h"

namespace {

// Removed rows beyond this many are taken out with a reset instead of one signal per run.
constexpr std::size_t kRemovalsOneByOne = 64;

// Indexed by column number, so the order must match the Column values. The table header and the
// copied text both use it.
const char* const kHeaders[TerminalsModel::kColumnCount] = {
    "Link",       "Terminal", "Connected", "Blocks in", "Bytes in",    "Bytes out",
    "Last frame", "Check",    "Last seen", "State",     "Check errors"};

// A negative time means there is none and gives an empty cell; 0 is a real time.
QString LocalTime(std::int64_t ms, bool with_milliseconds) {
  if (ms < 0) return {};
  return QDateTime::fromMSecsSinceEpoch(ms).toString(with_milliseconds
                                                         ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                         : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "a.b.c.d:port" as one number that sorts as the addresses and ports do; 0 when it is not
// one (then the text decides).
std::uint64_t EndpointKey(const std::string& text) {
  const std::string_view endpoint = text;
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const auto address = ParseDottedIPv4(endpoint.substr(0, colon));
  const auto port = ParseWholeNumber<std::uint16_t>(endpoint.substr(colon + 1), Sign::Refused);
  if (!address || !port) return 0;
  return (std::uint64_t{*address} << 16 | *port) + 1;
}

// Decides the alignment alone; order() chooses its sort keys by itself, so a new number column has
// to be added in both.
bool IsNumeric(int column) {
  switch (column) {
    case TerminalsModel::BlocksIn:
    case TerminalsModel::BytesIn:
    case TerminalsModel::BytesOut:
    case TerminalsModel::CheckErrors:
      return true;
    default:
      return false;
  }
}

// Changes A to Z and no other byte, so UTF-8 text stays intact and the result does not depend on
// the locale.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// The links are held by reference and must outlive the model. No row is read here, so the table is
// empty until the first reset or refresh.
TerminalsModel::TerminalsModel(TerminalLinks& links, QObject* parent)
    : QAbstractTableModel(parent), links_(links) {}

// A flat table: cells have no children, so a valid parent has no rows.
int TerminalsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int TerminalsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString TerminalsModel::text(int row, int column) const {
  const TerminalRow* r = links_.Find(idAt(row));
  if (r == nullptr) return {};  // removed since the last refresh, which drops it
  switch (column) {
    case Link:
      return r->side == LinkSide::Server ? QStringLiteral("server") : QStringLiteral("client");
    case Terminal:
      return QString::fromStdString(r->terminal);
    case Connected:
      return LocalTime(r->connected_ms, false);
    case BlocksIn:
      return QString::number(r->blocks_in);
    case BytesIn:
      return QString::number(r->bytes_in);
    case BytesOut:
      return QString::number(r->bytes_out);
    case LastFrame:
      // Last frame and check are code page 949 bytes, while terminal and state are read as UTF-8.
      return AnsiToQString(TerminalLinks::TextsOf(*r).last_frame);
    case Check:
      return AnsiToQString(TerminalLinks::TextsOf(*r).check);
    case LastSeen:
      return LocalTime(r->last_seen_ms, true);
    case State:
      return QString::fromStdString(r->state);
    case CheckErrors:
      return QString::number(r->check_errors);
    default:
      return {};
  }
}

QVariant TerminalsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return text(index.row(), index.column());
  if (role == Qt::TextAlignmentRole && IsNumeric(index.column()))
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant TerminalsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumnCount)
    return QAbstractTableModel::headerData(section, orientation, role);
  return QString::fromLatin1(kHeaders[section]);
}

// The lines follow the order of the given rows. With no rows the result is still the header line
// and its line end.
QString TerminalsModel::tabSeparated(const std::vector<int>& rows) const {
  QStringList lines;
  QStringList cells;
  for (int c = 0; c < kColumnCount; ++c) cells << QString::fromLatin1(kHeaders[c]);
  lines << cells.join(QLatin1Char('\t'));
  for (const int row : rows) {
    cells.clear();
    for (int c = 0; c < kColumnCount; ++c) cells << text(row, c);
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool TerminalsModel::shown(const TerminalRow& row) const {
  return filter_.empty() || AsciiLower(row.terminal).find(filter_) != std::string::npos;
}

void TerminalsModel::setFilter(const QString& text) {
  std::string wanted = AsciiLower(text.toStdString());
  if (wanted == filter_) return;
  filter_ = std::move(wanted);
  // A refresh would not do: rows the old filter hid have ids below next_unseen_ and would not be
  // looked at again.
  reset();
}

void TerminalsModel::reset() {
  links_.Sync();
  beginResetModel();
  ids_.clear();
  links_.ForEachRow([&](const TerminalRow& row) {
    if (shown(row)) ids_.push_back(row.id);
  });
  // Gives the order by id that stays when no sort column is set, since order() then returns at
  // once.
  std::sort(ids_.begin(), ids_.end());
  // The rows up to here have been considered, so the next refresh does not add them twice.
  next_unseen_ = links_.NextId();
  order();
  endResetModel();
}

void TerminalsModel::refresh() {
  links_.Sync();

  // Rows the links removed (Clear Closed, the oldest closed ones past the limit).
  std::vector<int> gone;
  for (std::size_t i = 0; i < ids_.size(); ++i)
    if (links_.Find(ids_[i]) == nullptr) gone.push_back(static_cast<int>(i));
  if (gone.size() > kRemovalsOneByOne) {
    beginResetModel();
    std::erase_if(ids_, [&](std::uint64_t id) { return links_.Find(id) == nullptr; });
    // New links join inside the same reset, so this path needs no insert signals, and no
    // dataChanged either: views read everything again after a reset.
    for (; next_unseen_ < links_.NextId(); ++next_unseen_)
      if (const TerminalRow* row = links_.Find(next_unseen_); row != nullptr && shown(*row))
        ids_.push_back(next_unseen_);
    order();
    endResetModel();
    return;
  }
  // Runs of neighbouring rows, last first, so the rows before stay where they are.
  for (std::size_t end = gone.size(); end > 0;) {
    // Finds the start of the run that ends at end - 1. With gone = {2, 3, 7} the first pass
    // removes row 7 and the second rows 2 to 3, whose numbers are still right.
    std::size_t begin = end - 1;
    while (begin > 0 && gone[begin - 1] == gone[begin] - 1) --begin;
    const int first = gone[begin];
    const int last = gone[end - 1];
    beginRemoveRows({}, first, last);
    ids_.erase(ids_.begin() + first, ids_.begin() + last + 1);
    endRemoveRows();
    end = begin;
  }

  // New links, at the end; the sort below puts them in their places.
  std::vector<std::uint64_t> fresh;
  // Ids that are filtered out or already removed are passed over for good, until a reset.
  for (; next_unseen_ < links_.NextId(); ++next_unseen_)
    if (const TerminalRow* row = links_.Find(next_unseen_); row != nullptr && shown(*row))
      fresh.push_back(next_unseen_);
  if (!fresh.empty()) {
    // The last row is inclusive: 3 new links after 10 rows are announced as rows 10 to 12.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    ids_.insert(ids_.end(), fresh.begin(), fresh.end());
    endInsertRows();
  }

  if (sort_column_ >= 0) sort(sort_column_, sort_order_);
  // Changes are not tracked by cell, so the whole table is reported. An empty one has no valid
  // corner indexes.
  if (!ids_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

void TerminalsModel::sort(int column, Qt::SortOrder order_wanted) {
  sort_column_ = column;
  sort_order_ = order_wanted;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::uint64_t> before_ids;
  before_ids.reserve(static_cast<std::size_t>(before.size()));
  // Views keep selections as persistent indexes. Their ids are noted before order() runs, because
  // afterwards the same row number may belong to another link.
  for (const QModelIndex& index : before) before_ids.push_back(idAt(index.row()));
  order();
  QModelIndexList after;
  if (!before.isEmpty()) {
    std::unordered_map<std::uint64_t, int> row_of;
    row_of.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) row_of.emplace(ids_[i], static_cast<int>(i));
    after.reserve(before.size());
    // order() rearranges ids_ without adding or dropping any, so each noted id is found; at()
    // would throw otherwise.
    for (qsizetype i = 0; i < before.size(); ++i)
      after << index(row_of.at(before_ids[static_cast<std::size_t>(i)]), before[i].column());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TerminalsModel::order() {
  if (sort_column_ < 0) return;
  // The key of each row, once: a number, or a text where the column is one.
  struct Key {
    std::uint64_t number = 0;
    // Points into the row itself to spare a copy, so the links must not change until the sort is
    // done.
    const std::string* text = nullptr;
    std::uint64_t id = 0;
  };
  static const std::string kNone;
  std::vector<Key> keys;
  keys.reserve(ids_.size());
  for (const std::uint64_t id : ids_) {
    Key key{.id = id};
    const TerminalRow* r = links_.Find(id);
    // A row that has gone still needs a key, so that ids_ keeps its length; it sorts as an empty
    // text.
    if (r == nullptr) {
      key.text = &kNone;
      keys.push_back(key);
      continue;
    }
    switch (sort_column_) {
      case Link:
        key.number = r->side == LinkSide::Server ? 0 : 1;
        break;
      case Terminal:
        key.number = EndpointKey(r->terminal);
        if (key.number == 0) key.text = &r->terminal;
        break;
      case Connected:
        key.number = static_cast<std::uint64_t>(r->connected_ms);
        break;
      case BlocksIn:
        key.number = r->blocks_in;
        break;
      case BytesIn:
        key.number = r->bytes_in;
        break;
      case BytesOut:
        key.number = r->bytes_out;
        break;
      case LastFrame:
        key.text = &TerminalLinks::TextsOf(*r).last_frame;
        break;
      case Check:
        key.text = &TerminalLinks::TextsOf(*r).check;
        break;
      case LastSeen:
        key.number = static_cast<std::uint64_t>(r->last_seen_ms + 1);  // never seen: first
        break;
      case State:
        key.text = &r->state;
        break;
      case CheckErrors:
        key.number = r->check_errors;
        break;
      default:
        break;
    }
    keys.push_back(key);
  }
  const bool ascending = sort_order_ == Qt::AscendingOrder;
  std::sort(keys.begin(), keys.end(), [ascending](const Key& a, const Key& b) {
    // Texts after numbers (a Terminal that is not ADDRESS:PORT), each group in its order.
    if ((a.text == nullptr) != (b.text == nullptr)) return (a.text == nullptr) == ascending;
    int c = 0;
    if (a.text != nullptr)
      c = a.text->compare(*b.text);
    else
      c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    // Equal keys go by id, ascending in both directions. std::sort is not stable, so without this
    // equal rows could change places at each refresh.
    if (c == 0) return a.id < b.id;
    return ascending ? c < 0 : c > 0;
  });
  for (std::size_t i = 0; i < keys.size(); ++i) ids_[i] = keys[i].id;
}
