/*
 * Shows the links in a table the user can filter, sort and select from, and passes the selection
 * on to whatever acts on it. Data is pulled, not pushed: a timer calls Refresh, which has the
 * model read the links again and then picks the next interval. The show event reloads the model
 * and starts that timer, and the hide event stops it. Selections leave here as link ids rather
 * than row numbers, because filtering, sorting and refreshing move rows. Sending, disconnecting
 * and adding faults go through callbacks set from outside, while clearing closed links and copying
 * are done here.
 */
#include "window/terminals_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Widths that fit each column's usual text; the operator can widen them.
constexpr int kColumnWidths[TerminalsModel::kColumnCount] = {50,  130, 150, 65,  65, 70,
                                                             130, 240, 175, 170, 90};

// The parent owns the button. The caption also serves as the accessible name, and the object name
// matches the member's name so that the widget can be looked up by it.
TButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new TButton(parent, caption);
  button->setObjectName(QString::fromLatin1(name));
  button->setAccessibleName(QString::fromLatin1(caption));
  return button;
}

}  // namespace

TerminalsWindow::TerminalsWindow(TerminalLinks& links, QWidget* parent)
    : QWidget(parent, Qt::Window), links_(links), model_(new TerminalsModel(links, this)) {
  setObjectName(QStringLiteral("TerminalsWindow"));
  setWindowTitle(QStringLiteral("Terminals"));
  setAttribute(Qt::WA_QuitOnClose, false);  // the main window's close alone ends the program

  FilterLabel = new QLabel(QStringLiteral("Filter"), this);
  FilterLabel->setObjectName(QStringLiteral("FilterLabel"));
  FilterEdit = new QLineEdit(this);
  FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
  FilterEdit->setAccessibleName(QStringLiteral("Filter"));
  FilterEdit->setPlaceholderText(QStringLiteral("ADDRESS:PORT"));
  FilterEdit->setClearButtonEnabled(true);
  FilterLabel->setBuddy(FilterEdit);
  btnSendDataToSelected = MakeButton(this, "btnSendDataToSelected", "Send Data to Selected");
  btnDisconnectSelected = MakeButton(this, "btnDisconnectSelected", "Disconnect Selected");
  btnCopy = MakeButton(this, "btnCopy", "Copy");
  btnClearClosed = MakeButton(this, "btnClearClosed", "Clear Closed");

  TerminalsTable = new QTableView(this);
  TerminalsTable->setObjectName(QStringLiteral("TerminalsTable"));
  TerminalsTable->setAccessibleName(QStringLiteral("Terminals"));
  // The model must be set before the column widths below, since the header has no sections to size
  // until it knows the column count.
  TerminalsTable->setModel(model_);
  TerminalsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  TerminalsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TerminalsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TerminalsTable->setWordWrap(false);
  // Ten thousand rows: fixed row heights, no row header, no sizing to contents.
  TerminalsTable->verticalHeader()->hide();
  TerminalsTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  TerminalsTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  for (int c = 0; c < TerminalsModel::kColumnCount; ++c)
    TerminalsTable->setColumnWidth(c, kColumnWidths[c]);
  // The last column takes whatever width is left, so its entry in kColumnWidths does not decide
  // its final size.
  TerminalsTable->horizontalHeader()->setStretchLastSection(true);
  // Must come before setSortingEnabled, which sorts at once by whatever column and direction the
  // indicator shows; this makes Connected, ascending, the first order.
  TerminalsTable->horizontalHeader()->setSortIndicator(TerminalsModel::Connected,
                                                       Qt::AscendingOrder);
  TerminalsTable->setSortingEnabled(true);
  TerminalsTable->installEventFilter(this);
  actAddFaultForSelected = new QAction(QStringLiteral("Add fault for selected"), TerminalsTable);
  actAddFaultForSelected->setObjectName(QStringLiteral("actAddFaultForSelected"));
  TerminalsTable->addAction(actAddFaultForSelected);
  TerminalsTable->setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* top = new QHBoxLayout;
  top->addWidget(FilterLabel);
  top->addWidget(FilterEdit, 1);
  top->addSpacing(12);
  for (TButton* button : {btnSendDataToSelected, btnDisconnectSelected, btnCopy, btnClearClosed})
    top->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(TerminalsTable, 1);
  setTabOrder(FilterEdit, btnSendDataToSelected);
  setTabOrder(btnSendDataToSelected, btnDisconnectSelected);
  setTabOrder(btnDisconnectSelected, btnCopy);
  setTabOrder(btnCopy, btnClearClosed);
  setTabOrder(btnClearClosed, TerminalsTable);
  resize(1360, 420);

  connect(FilterEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { model_->setFilter(text); });
  // The callback is looked up at each click, so it can be set after construction, and while unset
  // it is skipped. With nothing selected it still runs, with an empty list. The refresh shows the
  // outcome without waiting for the timer.
  btnSendDataToSelected->OnClick = [this](TObject*) {
    if (OnSendData) OnSendData(SelectedIds());
    Refresh();
  };
  btnDisconnectSelected->OnClick = [this](TObject*) {
    if (OnDisconnect) OnDisconnect(SelectedIds());
    Refresh();
  };
  btnCopy->OnClick = [this](TObject*) { CopySelected(); };
  connect(actAddFaultForSelected, &QAction::triggered, this, [this] {
    if (OnAddFault) OnAddFault(SelectedIds());
  });
  // Works on the links themselves, whatever the filter or selection; the rows leave the table only
  // with the refresh that follows.
  btnClearClosed->OnClick = [this](TObject*) {
    links_.ClearClosed();
    Refresh();
  };

  // Sets the interval only; the timer starts in showEvent.
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &TerminalsWindow::Refresh);
}

std::vector<std::uint64_t> TerminalsWindow::SelectedIds() const {
  std::vector<int> rows;
  for (const QModelIndex& index : TerminalsTable->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // The selection model returns rows in no promised order, so sorting the row numbers gives the
  // order shown: rows picked as 7, 2, 5 yield the ids of 2, 5, 7.
  std::sort(rows.begin(), rows.end());
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const int row : rows) ids.push_back(model_->idAt(row));
  return ids;
}

void TerminalsWindow::CopySelected() {
  std::vector<int> rows;
  for (const QModelIndex& index : TerminalsTable->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // With nothing selected the clipboard keeps its content, rather than receiving a lone header
  // line.
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  QApplication::clipboard()->setText(model_->tabSeparated(rows));
}

void TerminalsWindow::Refresh() {
  model_->refresh();
  // Counts the rows that pass the filter, not all links: 2000 shown rows keep 250 ms, 2001 give
  // 500 ms. Setting the interval of a running timer restarts it, so a refresh from a button also
  // puts off the next tick by a full interval.
  refresh_.setInterval(model_->rowCount() > kLargeTable ? kLargeRefreshMs : kRefreshMs);
}

void TerminalsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event that arrives while the timer runs must not reset the model, as that would lose
  // the selection.
  if (refresh_.isActive()) return;
  model_->reset();  // nothing was taken in while the window was closed
  refresh_.start();
}

void TerminalsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_.stop();
}

// Ctrl+C in the table copies the selected rows (the table alone would copy one cell).
bool TerminalsWindow::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ShortcutOverride before the key press. Accepting it claims Ctrl+C for the table, so
  // the key arrives as an ordinary KeyPress instead of triggering a shortcut elsewhere.
  if (watched == TerminalsTable &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
      event->accept();
      // One keystroke can bring both events, so only the KeyPress copies. Returning true then
      // keeps the table's own single-cell copy from overwriting the clipboard.
      if (event->type() == QEvent::KeyPress) CopySelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
