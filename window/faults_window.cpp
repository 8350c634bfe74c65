/*
 * Shows a rule list owned elsewhere as a table and edits it in place; a row's number is its rule's
 * index, so the table must stay unsorted. Adding and removing change the rules first, then call
 * changed_, then rebuild the rows through Refresh, which a timer also runs for the counts. A flag
 * tells the cell writes of Refresh from the operator's own ticks.
 */
#include "window/faults_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <set>
#include <variant>

#include "window/fault_text.h"

namespace {

enum Column { kOn, kRule, kChanged, kColumns };

}  // namespace

// The rules are held by reference and read by the timer, so they must exist as long as events can
// reach this window.
FaultsWindow::FaultsWindow(FaultRules& rules, std::function<void()> changed, QWidget* parent)
    : QWidget(parent, Qt::Window), rules_(rules), changed_(std::move(changed)) {
  setObjectName(QStringLiteral("FaultsWindow"));
  setWindowTitle(tr("Faults"));
  rules_table = new QTableWidget(0, kColumns, this);
  rules_table->setObjectName(QStringLiteral("rules_table"));
  rules_table->setAccessibleName(tr("Fault rules"));
  rules_table->setHorizontalHeaderLabels({tr("On"), tr("Rule"), tr("Changed")});
  rules_table->horizontalHeader()->setSectionResizeMode(kRule, QHeaderView::Stretch);
  rules_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  rules_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rule_edit = new QLineEdit(this);
  rule_edit->setObjectName(QStringLiteral("rule_edit"));
  rule_edit->setAccessibleName(tr("New rule"));
  rule_edit->setPlaceholderText(tr("[on CODES] ACTION [every N | chance P] [for TERMINALS]"));
  // A rule for thousands of selected terminals is long: cut at the edit's default limit
  // (32,767 characters) it would name other terminals than those selected.
  rule_edit->setMaxLength(std::numeric_limits<int>::max());
  add_button = new QPushButton(tr("Add"), this);
  add_button->setObjectName(QStringLiteral("add_button"));
  add_button->setAccessibleName(tr("Add"));
  remove_button = new QPushButton(tr("Remove"), this);
  remove_button->setObjectName(QStringLiteral("remove_button"));
  remove_button->setAccessibleName(tr("Remove"));
  message_label = new QLabel(this);
  message_label->setObjectName(QStringLiteral("message_label"));
  message_label->setAccessibleName(tr("Message"));
  message_label->setWordWrap(true);

  auto* add_row = new QHBoxLayout;
  add_row->addWidget(rule_edit, 1);
  add_row->addWidget(add_button);
  add_row->addWidget(remove_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(rules_table, 1);
  layout->addLayout(add_row);
  layout->addWidget(message_label);
  resize(560, 320);

  connect(add_button, &QPushButton::clicked, this, [this] { AddTypedRule(); });
  connect(rule_edit, &QLineEdit::returnPressed, this, [this] { AddTypedRule(); });
  connect(remove_button, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(rules_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Refresh sets ticks too, and each one that changes emits itemChanged; without the flag it
    // would be written back to the rules and reported as an edit.
    if (filling_ || item->column() != kOn) return;
    rules_.SetEnabled(static_cast<std::size_t>(item->row()), item->checkState() == Qt::Checked);
    changed_();
  });
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(500);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_timer_->start();
  Refresh();
}

void FaultsWindow::Refresh() {
  const FaultRules& rules = rules_;
  filling_ = true;
  rules_table->setRowCount(static_cast<int>(rules.Size()));
  for (std::size_t i = 0; i < rules.Size(); ++i) {
    const int row = static_cast<int>(i);
    // Null only for a row just added. Existing cells are updated in place, so the operator's
    // selection survives the refresh twice a second.
    auto* on = rules_table->item(row, kOn);
    if (on == nullptr) {
      on = new QTableWidgetItem;
      on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      rules_table->setItem(row, kOn, on);
    }
    on->setCheckState(rules.Enabled(i) ? Qt::Checked : Qt::Unchecked);
    const QString text = QString::fromStdString(rules.Rule(i).text);
    const QString changed = QString::number(rules.Changed(i));
    for (const auto& [column, value] : {std::pair{kRule, text}, std::pair{kChanged, changed}}) {
      auto* item = rules_table->item(row, column);
      if (item == nullptr) {
        item = new QTableWidgetItem;
        rules_table->setItem(row, column, item);
      }
      if (item->text() != value) item->setText(value);
    }
  }
  filling_ = false;
}

bool FaultsWindow::AddTypedRule() {
  const std::string text = rule_edit->text().toStdString();
  // Checked before parsing: a full list refuses even a malformed text with the limit message,
  // which does not use the position given here.
  if (rules_.Size() >= kMostFaultRules) {
    message_label->setText(FaultRefusalText(text, {FaultSyntax::TooMany, 1, {}}));
    return false;
  }
  auto parsed = ParseFaultRule(text);
  if (const auto* error = std::get_if<FaultParseError>(&parsed)) {
    message_label->setText(FaultRefusalText(text, *error));
    rule_edit->setFocus();
    // Positions count from 1 and the cursor from 0: an error at character 7 puts the cursor at 6,
    // just before the offending word.
    rule_edit->setCursorPosition(static_cast<int>(error->position) - 1);
    return false;
  }
  rules_.Add(std::get<FaultRule>(std::move(parsed)));
  changed_();
  message_label->clear();
  rule_edit->clear();
  Refresh();
  return true;
}

void FaultsWindow::Propose(const QString& rule) {
  rule_edit->setText(rule);
  rule_edit->setFocus();
  const qsizetype blank = rule.indexOf(QLatin1Char(' '));
  rule_edit->setSelection(0, static_cast<int>(blank < 0 ? rule.size() : blank));
  message_label->clear();
}

void FaultsWindow::RemoveSelected() {
  std::set<int> rows;
  for (const QModelIndex& index : rules_table->selectionModel()->selectedRows())
    rows.insert(index.row());
  // From the last row up, since a removal shifts the rules after it: with rows 1 and 3 selected,
  // removing 1 first would turn 3 into 2.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row)
    rules_.Remove(static_cast<std::size_t>(*row));
  changed_();
  // Emptying the table drops the selection, which would otherwise stay on the same row numbers and
  // mark rules that moved up into them.
  rules_table->setRowCount(0);
  Refresh();
}
