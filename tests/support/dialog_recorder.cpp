/*
 * Installs a presenter and a text updater that write to one record list, and puts the previous
 * pair back on destruction.
 */
#include "support/dialog_recorder.h"

DialogRecorder::DialogRecorder() {
  previous_ = SetDialogPresenter([this](const DialogRecord& record) {
    records_.push_back(record);
    // Runs after the record is stored, so onShow already finds it in records().
    if (onShow) onShow(record);
    return record.kind == DialogKind::SaveFile ? fileToSave : QString();
  });
  previous_updater_ = SetDialogTextUpdater([this](int id, const QString& text) {
    for (DialogRecord& record : records_) {
      if (record.id != id) continue;
      record.text = text;
      ++text_changes_;
    }
  });
}

DialogRecorder::~DialogRecorder() {
  SetDialogTextUpdater(std::move(previous_updater_));
  SetDialogPresenter(std::move(previous_));
}
