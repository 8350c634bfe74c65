#pragma once
// Records every dialog the console shows instead of showing it, and answers it at once.
// onShow, when set, runs while the "dialog is open" (inside it, a test may spin the event loop
// to check what goes on behind an open box).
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

  std::function<void(const DialogRecord&)> onShow;
  // What the operator "picks" in a file dialog for saving; "" cancels.
  QString fileToSave;

 private:
  std::vector<DialogRecord> records_;
  DialogPresenter previous_;
};
