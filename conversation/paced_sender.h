#pragma once
// The paced sender of the client link: the queue of paced_queue.h driven by the event loop.
// Between bytes the event loop is free: it sleeps until shortly before the next byte is due
// (PreciseWakeup, platform/sleep.h) and the thread waits only the last short stretch of a
// pause (at most kMaxSpin), so a burst of replies never keeps the window from painting, taking
// clicks or reading other terminals. On the steady clock: every pause is at least what is
// asked, counted from the moment the byte before it was handed over.
//
// Called from the event loop's thread only.
#include <cstdint>
#include <string>

#include "conversation/paced_queue.h"
#include "platform/sleep.h"

class PacedSender {
 public:
  // link must outlive the sender. on_finished: as PacedQueue's (it must not run a nested event
  // loop: a box or the exception display is posted).
  PacedSender(PacedLink& link, PacedQueue::Finished on_finished);
  // Frames still queued are dropped without being reported: Abandon them first.
  ~PacedSender();
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  std::uint64_t NewChain() { return queue_.NewChain(); }
  // PacedQueue::Add; the first byte never leaves from inside this call.
  bool Add(PacedFrame frame);
  // PacedQueue::Abandon.
  void Abandon(std::string why, bool link_failed = false);
  const PacedQueue& Queue() const { return queue_; }

 private:
  void Wake();
  void Schedule();

  PacedQueue queue_;
  PreciseWakeup wakeup_;
  bool running_ = false;  // inside queue_.Run()
};
