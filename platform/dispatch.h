#pragma once
// Every event handler runs through Dispatch: an exception that leaves it ends that handler,
// is shown by the application's exception display, and the event loop goes on.
//
// The display itself is installed by the application at start-up (a message box there); the
// socket components and everything else below the widgets reach it only through this seam, so
// they need nothing but Qt Core. Without an installed display, messages go to standard error.
#include <functional>
#include <utility>

#include "platform/ansi_string.h"

// Shows one exception message (8-bit code page 949 text) to the operator.
using ExceptionDisplay = std::function<void(const AnsiString& message)>;

// Installs the display; an empty one restores standard error. Returns the previous display.
ExceptionDisplay SetExceptionDisplay(ExceptionDisplay display);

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
