#pragma once
// The Terminals window: who is connected, what each terminal sent and when, and whether it
// was well formed. One row per link (TerminalsModel over TerminalLinks), refreshed at most
// four times a second while the window shows and not at all while it is closed. Non-modal;
// closing it does not end the program.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/controls.h"
#include "window/terminals_model.h"

class QAction;
class QLabel;
class QLineEdit;
class QTableView;

class TerminalsWindow : public QWidget {
  Q_OBJECT
 public:
  // The table refreshes four times a second, twice with more than kLargeTable rows shown (a
  // refresh repaints every visible row when sorted by a column that moves, as Last seen does;
  // at ten thousand terminals that is the view's main cost, and nobody reads faster).
  static constexpr int kRefreshMs = 250;
  static constexpr int kLargeRefreshMs = 500;
  static constexpr int kLargeTable = 2000;

  // A top-level window of its own; `parent` (the main window) owns it.
  TerminalsWindow(TerminalLinks& links, QWidget* parent);

  QLabel* FilterLabel;
  QLineEdit* FilterEdit;
  TButton* btnSendDataToSelected;
  TButton* btnDisconnectSelected;
  TButton* btnCopy;
  TButton* btnClearClosed;
  QTableView* TerminalsTable;
  // The table's context menu: "Add fault for selected".
  QAction* actAddFaultForSelected;

  TerminalsModel& Model() { return *model_; }
  // The links of the selected rows, in the order shown.
  std::vector<std::uint64_t> SelectedIds() const;
  // The selected rows as tab-separated text with a header line, to the clipboard.
  void CopySelected();
  // Brings the table up to date now (the timer does it while the window shows).
  void Refresh();

  // What the actions do with the selected links (set by the main window). Each runs inside a
  // click, so an exception it throws reaches the exception display.
  std::function<void(const std::vector<std::uint64_t>&)> OnSendData;
  std::function<void(const std::vector<std::uint64_t>&)> OnDisconnect;
  std::function<void(const std::vector<std::uint64_t>&)> OnAddFault;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TerminalLinks& links_;
  TerminalsModel* model_;
  QTimer refresh_;
};
