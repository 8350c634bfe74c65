#pragma once
// The Terminals view's table: the rows of TerminalLinks, filtered on the Terminal column and
// sorted by any column, brought up to date by refresh() in one batch of signals (the links
// themselves signal nothing, so a flood of blocks costs the view nothing until it refreshes).
#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "conversation/terminal_links.h"

class TerminalsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    Link,
    Terminal,
    Connected,
    BlocksIn,
    BytesIn,
    BytesOut,
    LastFrame,
    Check,
    LastSeen,
    State,
    CheckErrors,
    kColumnCount
  };

  explicit TerminalsModel(TerminalLinks& links, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Rows whose Terminal text holds this text (case-insensitive); "" shows every row.
  void setFilter(const QString& text);
  // Takes every row in again, as at first (the view forgets its selection).
  void reset();
  // Takes in new rows, drops removed ones, shows the counters as they are now and sorts again:
  // at most one insertion, one layout change and one data change, or one reset.
  void refresh();

  // The link of a shown row.
  std::uint64_t idAt(int row) const { return ids_[static_cast<std::size_t>(row)]; }
  // A cell's text as shown.
  QString text(int row, int column) const;
  // The header line and the given rows as tab-separated text, one line each.
  QString tabSeparated(const std::vector<int>& rows) const;

 private:
  bool shown(const TerminalRow& row) const;
  // Sorts ids_ by the chosen column (ties in the order the links came).
  void order();

  TerminalLinks& links_;
  std::vector<std::uint64_t> ids_;  // the shown rows, in the order shown
  std::uint64_t next_unseen_ = 1;   // rows from this id on are not taken in yet
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  std::string filter_;  // lower case
};
