/*
 * Ties the frame queue to one wakeup: Add and Abandon change the queue and then set the wakeup to
 * its next due moment, or stop it when nothing is due, and Wake does the same after running the
 * queue.
 */
#include "conversation/paced_sender.h"

#include <utility>

PacedSender::PacedSender(PacedLink& link, PacedQueue::Finished on_finished)
    : queue_(link, SystemPacingClock(), std::move(on_finished)), wakeup_([this] { Wake(); }) {}

PacedSender::~PacedSender() = default;

bool PacedSender::Add(PacedFrame frame) {
  const bool queued = queue_.Add(std::move(frame));
  Schedule();
  return queued;
}

void PacedSender::Abandon(std::string why, bool link_failed) {
  queue_.Abandon(std::move(why), link_failed);
  Schedule();
}

void PacedSender::Wake() {
  running_ = true;
  const auto next = queue_.Run();
  running_ = false;
  if (next)
    wakeup_.Start(*next, queue_.NextDueIsExact());
  else
    wakeup_.Stop();
}

// Inside Run (a handler queued or abandoned frames) Wake sets the next moment once Run returns.
void PacedSender::Schedule() {
  // Run is still working on the queue, so a due moment read now could be out of date.
  if (running_) return;
  if (const auto next = queue_.NextDue())
    wakeup_.Start(*next, queue_.NextDueIsExact());
  else
    wakeup_.Stop();
}
