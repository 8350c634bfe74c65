#include "support/dialog_recorder.h"

DialogRecorder::DialogRecorder() {
  previous_ = SetDialogPresenter([this](const DialogRecord& record) {
    records_.push_back(record);
    if (onShow) onShow(record);
    return record.kind == DialogKind::SaveFile ? fileToSave : QString();
  });
}

DialogRecorder::~DialogRecorder() {
  SetDialogPresenter(std::move(previous_));
}
