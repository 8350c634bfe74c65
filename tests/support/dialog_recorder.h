#pragma once
// Records every dialog the console shows instead of showing it, and answers it at once.
// onShow, when set, runs while the "dialog is open" (inside it, a test may spin the event loop
// to check what goes on behind an open box). A change to an open dialog's text changes its
// record's text.
#include <functional>
#include <vector>

#include "platform/dialogs.h"

class DialogRecorder {
 public:
  DialogRecorder();
  ~DialogRecorder();
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  const std::vector<DialogRecord>& records() const { return records_; }
  void clear() { records_.clear(); }
  // How many times the text of a recorded dialog changed while it was open.
  int textChanges() const { return text_changes_; }

  std::function<void(const DialogRecord&)> onShow;
  // What the operator "picks" in a file dialog for saving; "" cancels.
  QString fileToSave;

 private:
  std::vector<DialogRecord> records_;
  int text_changes_ = 0;
  DialogPresenter previous_;
  DialogTextUpdater previous_updater_;
};
