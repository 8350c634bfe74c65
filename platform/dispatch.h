#pragma once
// Every event handler runs through Dispatch: an exception that leaves it ends that handler,
// is shown by the application's exception display, and the event loop goes on.
#include <utility>

// To be called inside a catch block: shows the exception being handled. An Exception shows
// its message; any other thrown object shows an empty message.
void HandleException() noexcept;

template <class F>
void Dispatch(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    HandleException();
  }
}
