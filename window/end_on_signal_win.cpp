// Ending on the console's control events: the handler, which the system runs on a thread of
// its own, asks the event loop to end the program. Standard output for a program of the GUI
// subsystem: its parent's console.
#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdio>

#include "platform/application.h"
#include "window/end_on_signal.h"

namespace {

std::atomic<bool> ending{false};

BOOL WINAPI Caught(DWORD event) {
  // A second request is the system's to carry out (the default handler ends the program).
  if (ending.exchange(true)) return FALSE;
  QCoreApplication* const application = QCoreApplication::instance();
  if (application == nullptr) return FALSE;
  QMetaObject::invokeMethod(
      application, [] { Application->Terminate(); }, Qt::QueuedConnection);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning would end the program at once: the event loop gets the few seconds the
    // system allows to end it and write the log. The process's end takes this thread too.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

// The stream goes to the console unless it goes somewhere already.
void ToConsole(DWORD which, FILE* stream) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetFileType(handle) != FILE_TYPE_UNKNOWN)
    return;  // a file or a pipe: kept
  if (std::freopen("CONOUT$", "w", stream) != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

EndOnSignal::EndOnSignal() {
  ending = false;
  SetConsoleCtrlHandler(Caught, TRUE);
}

EndOnSignal::~EndOnSignal() {
  SetConsoleCtrlHandler(Caught, FALSE);
}

void ShowOutputInStartingConsole() {
  const auto redirected = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
  };
  if (redirected(STD_OUTPUT_HANDLE) && redirected(STD_ERROR_HANDLE)) return;
  if (GetConsoleWindow() == nullptr && !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  ToConsole(STD_OUTPUT_HANDLE, stdout);
  ToConsole(STD_ERROR_HANDLE, stderr);
}
