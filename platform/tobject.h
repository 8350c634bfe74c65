#pragma once
#include <functional>

// Root of the framework's objects, the type of every event's Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
