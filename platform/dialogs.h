#pragma once
// The console's dialogs: the simple message dialog, the ownerless message box and the
// exception display. All of them go through one seam, the presenter: the real program shows
// real Qt dialogs; tests install a presenter that records what an operator would have seen
// and answers it without a person.
#include <QString>
#include <functional>

#include "platform/ansi_string.h"

enum class DialogKind {
  Message,     // ShowMessage: application-modal, one OK button, the application title
  MessageBox,  // MessageBoxA: no owner, the main window stays usable, one OK button
  Exception,   // the exception display: application-modal, error icon, the application title
  SaveFile,    // the file dialog for saving: application-modal; text is the suggested file name
};

inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;

struct DialogRecord {
  DialogKind kind;
  QString title;
  QString text;
  unsigned icon;  // MB_ICONERROR, MB_ICONINFORMATION or 0
  int id = 0;     // this dialog among all shown, for changes to its text while it is open
};

// Shows the dialog and returns when it has been dismissed, with the operator's answer: the
// file chosen in a file dialog ("" when cancelled), "" for the others. While it is open, a
// nested event loop keeps handling events (socket events included).
using DialogPresenter = std::function<QString(const DialogRecord&)>;

// Installs a presenter; an empty one restores the real dialogs. Returns the previous one.
DialogPresenter SetDialogPresenter(DialogPresenter presenter);

// Changes the text of the open dialog with the record's id (the exception display counts
// repeated errors into its open box). Goes to the installed text updater; without one, to
// the real dialog.
using DialogTextUpdater = std::function<void(int id, const QString& text)>;
// Installs an updater (tests install one with their presenter); an empty one restores the
// real dialogs'. Returns the previous one.
DialogTextUpdater SetDialogTextUpdater(DialogTextUpdater updater);

// The platform's simple message dialog: the text, one "OK" button, captioned with the
// application title; application-modal.
void ShowMessage(const AnsiString& Msg);

// The ownerless message box: Text and Caption are 8-bit code page 949 text; uType selects
// the icon (MB_ICONERROR or MB_ICONINFORMATION). hWnd must be null (no owner): the main
// window stays usable while the box is open. Returns 1 (IDOK) when dismissed.
int MessageBoxA(void* hWnd, const AnsiString& Text, const AnsiString& Caption, unsigned uType);

// The exception display: the message in a box with the error icon and one OK button,
// captioned with the application title. While a box is open, each nested event loop can meet
// more failures (a reset storm: thousands of connections failing alike). A message that an
// open box already shows is counted into that box instead of opening another: its text gains
// a line "(and N more like it)", changed as they come, so the operator has one box to close
// per kind of error (the traffic log keeps each). Different messages nest their own boxes, at
// most kMaxNestedErrorBoxes at once; a new message beyond that goes to standard error.
inline constexpr int kMaxNestedErrorBoxes = 16;
void ShowExceptionMessage(const AnsiString& Message);
// The text of an error box showing message, with more messages like it counted in.
QString ErrorBoxText(const QString& message, long long more);

// The file dialog for saving, titled "Save As", offering the suggested file name. Returns the
// file the operator chose, or "" when cancelled.
QString AskSaveFileName(const QString& suggested);
