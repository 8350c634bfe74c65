#include "platform/application.h"

#include <QEvent>
#include <QFileInfo>

#include "memo/memo_view.h"
#include "platform/controls.h"
#include "platform/dialogs.h"

TApplication* Application = nullptr;

namespace {

// Qt must never see an exception leave an event handler: whatever escapes one reaches the
// operator through the exception display, and the event loop goes on.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      HandleException();
      return false;
    }
  }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<GuardedApplication>(argc, argv)) {
  // Closing the main form ends the program; other windows (message boxes) never do.
  QApplication::setQuitOnLastWindowClosed(false);
  Application = this;
  // From here on every exception a handler lets go is shown in a message box.
  previous_display_ = SetExceptionDisplay(ShowExceptionMessage);
  // The memos' Save As asks through the dialog seam, like every other dialog.
  MemoView::setSaveFileChooser(AskSaveFileName);
}

TApplication::~TApplication() {
  DestroyForms();
  SetExceptionDisplay(std::move(previous_display_));
  MemoView::setSaveFileChooser(nullptr);
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  if (main_form_ == nullptr) main_form_ = form.get();
  forms_.push_back(std::move(form));
}

void TApplication::Run() {
  if (main_form_ == nullptr) return;
  main_form_->show();
  QApplication::exec();
}

void TApplication::Terminate() {
  QCoreApplication::exit(0);
}

QString TApplication::Title() const {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).baseName() : name;
}

void TApplication::ShowException(const Exception& E) {
  ShowExceptionMessage(E.Message());
}

void TApplication::DestroyForms() {
  // Newest first, the way they were stacked up.
  while (!forms_.empty()) forms_.pop_back();
  main_form_ = nullptr;
}
