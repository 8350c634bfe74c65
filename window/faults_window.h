#pragma once
// The "Faults" window: the fault rules as an editable list, beside the main window (not
// modal). Each row has its enable tick, its rule and how many replies it has changed; a rule
// typed in is added at the end, or refused with what is wrong and where. Every change goes to
// the main window at once, so its title tells whether any rule is on.
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class FaultRules;

class FaultsWindow : public QWidget {
  Q_OBJECT
 public:
  // rules: the console's, edited in place; changed: called after every edit (the main window
  // sets its title from it).
  FaultsWindow(FaultRules& rules, std::function<void()> changed, QWidget* parent = nullptr);

  // Rows again from the rules (the counts change as replies go out: shown twice a second).
  void Refresh();
  // Adds the rule in rule_edit, or shows why it is refused (then the text stays to be mended).
  bool AddTypedRule();
  // Removes the selected rows.
  void RemoveSelected();
  // Puts a rule in rule_edit for the operator to finish and add, its action selected so that
  // typing replaces it; the message goes.
  void Propose(const QString& rule);

  QTableWidget* rules_table;
  QLineEdit* rule_edit;
  QPushButton* add_button;
  QPushButton* remove_button;
  QLabel* message_label;

 private:
  FaultRules& rules_;
  std::function<void()> changed_;
  QTimer* refresh_timer_;
  bool filling_ = false;
};
