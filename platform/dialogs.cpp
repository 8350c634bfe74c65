#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "platform/application.h"
#include "platform/cp949.h"

namespace {

// The context of the dialogs' own texts in the translations.
class Dialogs {
  Q_DECLARE_TR_FUNCTIONS(Dialogs)
};

DialogPresenter& Presenter() {
  static DialogPresenter presenter;
  return presenter;
}

QMessageBox::Icon QtIcon(unsigned icon) {
  switch (icon) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QString ShowReal(const DialogRecord& record) {
  if (record.kind == DialogKind::SaveFile) {
    return QFileDialog::getSaveFileName(nullptr, record.title, record.text,
                                        Dialogs::tr("Text files (*.txt);;All files (*)"));
  }
  if (record.kind == DialogKind::MessageBox) {
    // No owner and not modal: the main window stays usable, while this call waits in a
    // nested event loop until the box is dismissed.
    QPointer<QMessageBox> box =
        new QMessageBox(QtIcon(record.icon), record.title, record.text, QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
    box->show();
    loop.exec();
    delete box.data();
    return {};
  }
  // ShowMessage and the exception display: application-modal.
  QMessageBox box(QtIcon(record.icon), record.title, record.text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return {};
}

QString Present(const DialogRecord& record) {
  return Presenter() ? Presenter()(record) : ShowReal(record);
}

QString ApplicationTitle() {
  return Application != nullptr ? Application->Title() : QString();
}

}  // namespace

DialogPresenter SetDialogPresenter(DialogPresenter presenter) {
  DialogPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

void ShowMessage(const AnsiString& Msg) {
  Present({DialogKind::Message, ApplicationTitle(), AnsiToQString(Msg), 0});
}

int MessageBoxA(void* /*hWnd: always without owner*/, const AnsiString& Text,
                const AnsiString& Caption, unsigned uType) {
  Present({DialogKind::MessageBox, AnsiToQString(Caption), AnsiToQString(Text), uType & 0xF0u});
  return 1;
}

void ShowExceptionMessage(const AnsiString& Message) {
  // Each error box waits in a nested event loop, where the next socket event may fail and open
  // another box inside it. A terminal that keeps sending while a field does not convert would
  // stack boxes without end, and with them the stack; past a depth no operator needs, further
  // messages go to standard error instead.
  static int open_boxes = 0;
  if (open_boxes >= kMaxNestedErrorBoxes) {
    std::fprintf(stderr, "%s\n", Cp949ToUtf8(Message).c_str());
    return;
  }
  ++open_boxes;
  struct Closed {
    ~Closed() { --open_boxes; }
  } closed;
  Present({DialogKind::Exception, ApplicationTitle(), AnsiToQString(Message), MB_ICONERROR});
}

QString AskSaveFileName(const QString& suggested) {
  return Present({DialogKind::SaveFile, Dialogs::tr("Save As"), suggested, 0});
}
