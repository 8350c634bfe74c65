/*
 * Keeps one recorder per slot and ties its write-error handler to that slot, so that a failed
 * recorder is taken out.
 */
#include "traffic_log/traffic_recorders.h"

#include <utility>

TrafficRecorders::~TrafficRecorders() {
  for (TrafficRecorder* recorder : set_) {
    if (recorder != nullptr) recorder->SetWriteErrorHandler(nullptr);
  }
}

void TrafficRecorders::Set(Slot slot, TrafficRecorder* recorder,
                           std::function<void(const QString& message)> on_failure) {
  TrafficRecorder*& at = set_[Index(slot)];
  // The old handler would otherwise clear this slot under its new recorder.
  if (at != nullptr) at->SetWriteErrorHandler(nullptr);
  at = recorder;
  if (recorder == nullptr) return;
  recorder->SetWriteErrorHandler(
      [this, slot, on_failure = std::move(on_failure)](const QString& message) {
        // Cleared first, so that on_failure may set a new recorder here.
        set_[Index(slot)] = nullptr;
        if (on_failure) on_failure(message);
      });
}
