#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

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

DialogTextUpdater& TextUpdater() {
  static DialogTextUpdater updater;
  return updater;
}

// The real boxes open now, by id, so that their text can change while they are.
std::map<int, QMessageBox*>& OpenRealBoxes() {
  static std::map<int, QMessageBox*> boxes;
  return boxes;
}

int NextDialogId() {
  static int last = 0;
  return ++last;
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
  OpenRealBoxes()[record.id] = &box;
  struct Closed {
    int id;
    ~Closed() { OpenRealBoxes().erase(id); }
  } closed{record.id};
  box.exec();
  return {};
}

QString Present(DialogRecord record) {
  if (record.id == 0) record.id = NextDialogId();
  return Presenter() ? Presenter()(record) : ShowReal(record);
}

void UpdateText(int id, const QString& text) {
  if (TextUpdater()) {
    TextUpdater()(id, text);
  } else if (const auto open = OpenRealBoxes().find(id); open != OpenRealBoxes().end()) {
    open->second->setText(text);
  }
}

// An error box while it is open: its message and how many more like it came meanwhile.
struct OpenErrorBox {
  AnsiString message;
  int id = 0;
  long long more = 0;
};

std::vector<OpenErrorBox*>& OpenErrorBoxes() {
  static std::vector<OpenErrorBox*> boxes;
  return boxes;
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

DialogTextUpdater SetDialogTextUpdater(DialogTextUpdater updater) {
  DialogTextUpdater previous = std::move(TextUpdater());
  TextUpdater() = std::move(updater);
  return previous;
}

QString ErrorBoxText(const QString& message, long long more) {
  if (more == 0) return message;
  return QStringLiteral("%1\n\n(and %2 more like it)").arg(message).arg(more);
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
  // another box inside it. The same message is counted into the box that shows it; others
  // nest, up to a depth no operator needs (each costs stack), then go to standard error.
  std::vector<OpenErrorBox*>& open = OpenErrorBoxes();
  for (OpenErrorBox* box : open) {
    if (box->message != Message) continue;
    ++box->more;
    UpdateText(box->id, ErrorBoxText(AnsiToQString(box->message), box->more));
    return;
  }
  if (open.size() >= static_cast<std::size_t>(kMaxNestedErrorBoxes)) {
    std::fprintf(stderr, "%s\n", Cp949ToUtf8(Message).c_str());
    return;
  }
  DialogRecord record{DialogKind::Exception, ApplicationTitle(), AnsiToQString(Message),
                      MB_ICONERROR};
  record.id = NextDialogId();
  OpenErrorBox box{Message, record.id};
  open.push_back(&box);
  struct Closed {
    OpenErrorBox* box;
    ~Closed() {
      std::vector<OpenErrorBox*>& open = OpenErrorBoxes();
      open.erase(std::find(open.begin(), open.end(), box));
    }
  } closed{&box};
  Present(record);
}

QString AskSaveFileName(const QString& suggested) {
  return Present({DialogKind::SaveFile, Dialogs::tr("Save As"), suggested, 0});
}
