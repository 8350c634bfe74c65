#include "platform/exception.h"

#include <cstdio>

#include "platform/dispatch.h"

namespace {

ExceptionDisplay& InstalledDisplay() {
  static ExceptionDisplay display;
  return display;
}

void Show(const AnsiString& message) {
  if (const ExceptionDisplay& display = InstalledDisplay()) {
    display(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

}  // namespace

ExceptionDisplay SetExceptionDisplay(ExceptionDisplay display) {
  ExceptionDisplay previous = std::move(InstalledDisplay());
  InstalledDisplay() = std::move(display);
  return previous;
}

void HandleException() noexcept {
  try {
    try {
      throw;
    } catch (const Exception& e) {
      Show(e.Message());
    } catch (const std::exception& e) {
      Show(e.what());
    } catch (...) {
      // Not an exception object: shown as an exception with an empty message.
      Show(AnsiString());
    }
  } catch (...) {
    // The display itself failed (out of memory, say): nothing more can be shown.
  }
}
