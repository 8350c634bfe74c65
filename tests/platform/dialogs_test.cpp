// The real dialogs, as the program shows them when no test presenter is installed: each is
// found on screen, checked, and dismissed by a click on its OK button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/cp949.h"
#include "platform/dialogs.h"
#include "support/dialog_recorder.h"

namespace {

// What DismissNextBox copied from a box before it closed it. A false seen means that no box was
// found and the other fields are still defaults, so each test asserts it first. has_parent starts
// as true, so the check for a box without a parent cannot pass on the default.
struct SeenBox {
  bool seen = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::WindowModality modality = Qt::NonModal;
  bool has_parent = true;
};

// Waits for the next message box to appear, records it, runs `while_open`, then clicks OK.
void DismissNextBox(SeenBox& seen, std::function<void()> while_open = {}) {
  // Call this before the code that opens the box: that code returns only once the box is closed,
  // so the click has to come from a timer run by the box's own event loop. The timer is on the
  // heap because this function returns first, and seen must outlive it, being held by reference.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, &seen, while_open] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      // Stopped before while_open runs, so that events handled in there cannot make the timer find
      // the same box again. deleteLater is used because the timer is still in the middle of its
      // own signal.
      poll->stop();
      poll->deleteLater();
      // Copied before while_open, so seen holds the box as it opened, even when while_open changes
      // its text.
      seen = {true,        box->windowTitle(),    box->text(),
              box->icon(), box->windowModality(), box->parentWidget() != nullptr};
      if (while_open) while_open();
      // The click closes the box and lets the call that opened it return. One call dismisses one
      // box, hence the return right after it.
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      return;
    }
  });
  poll->start(5);
}

TEST(RealDialogs, MessageBoxHasNoOwnerAndLeavesTheWindowUsable) {
  TForm window;
  auto* button = new TButton(&window, "Other");
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  window.show();

  SeenBox seen;
  // The click lands on the window behind the box, and is counted only if the box does not block
  // that window.
  DismissNextBox(seen, [&] { QTest::mouseClick(button, Qt::LeftButton); });
  // The result 1 is IDOK, the button that DismissNextBox clicks.
  EXPECT_EQ(MessageBoxA(nullptr, FromUtf8("통신 포트로 자료를 보냈습니다."), "Vorn Comm Test",
                        MB_OK | MB_ICONINFORMATION),
            1);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.title, "Vorn Comm Test");
  EXPECT_EQ(seen.text, QString::fromUtf8("통신 포트로 자료를 보냈습니다."));
  EXPECT_EQ(seen.icon, QMessageBox::Information);
  EXPECT_EQ(seen.modality, Qt::NonModal);
  EXPECT_FALSE(seen.has_parent);
  EXPECT_EQ(clicks, 1);  // the window's button worked while the box was open
}

TEST(RealDialogs, ShowMessageAndTheExceptionDisplayAreApplicationModal) {
  SeenBox message;
  DismissNextBox(message);
  ShowMessage(FromUtf8("단말기 번호를 입력하세요...."));
  ASSERT_TRUE(message.seen);
  EXPECT_EQ(message.title, Application->Title());
  EXPECT_EQ(message.text, QString::fromUtf8("단말기 번호를 입력하세요...."));
  EXPECT_EQ(message.icon, QMessageBox::NoIcon);
  EXPECT_EQ(message.modality, Qt::ApplicationModal);

  // A fresh record, so the checks below cannot pass on the first box's values. The first timer is
  // gone by now, so this box needs its own.
  SeenBox error;
  DismissNextBox(error);
  ShowExceptionMessage("'x' is not a valid integer value");
  ASSERT_TRUE(error.seen);
  EXPECT_EQ(error.title, Application->Title());
  EXPECT_EQ(error.text, "'x' is not a valid integer value");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.modality, Qt::ApplicationModal);
}

TEST(RealDialogs, AnExceptionFromAClickHandlerReachesTheExceptionDisplay) {
  TForm window;
  auto* button = new TButton(&window, "Fails");
  button->OnClick = [](TObject*) { throw EConvertError("'q' is not a valid integer value"); };
  window.show();
  SeenBox error;
  // Armed before the click, since mouseClick comes back only after the handler has thrown and the
  // error box has been closed.
  DismissNextBox(error);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(error.seen);
  EXPECT_EQ(error.text, "'q' is not a valid integer value");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
}

TEST(ExceptionDisplay, NestedErrorBoxesStopAtABoundAndComeBackOnceClosed) {
  DialogRecorder dialogs;
  // Every box that opens meets another failure, each different, while it is open.
  int failures = 0;
  // Runs while each box is open, so every box asks for the next one. The texts differ so that none
  // is merely counted into an open box. The request beyond the bound opens nothing, which ends the
  // recursion with kMaxNestedErrorBoxes records.
  dialogs.onShow = [&](const DialogRecord&) {
    ShowExceptionMessage("failure " + std::to_string(++failures));
  };
  ShowExceptionMessage("failure 0");
  EXPECT_EQ(dialogs.records().size(), static_cast<std::size_t>(kMaxNestedErrorBoxes));

  // Without onShow the next box opens alone. That it is recorded shows that closed boxes no longer
  // count towards the bound.
  dialogs.onShow = nullptr;
  dialogs.clear();
  ShowExceptionMessage("later");
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].text, "later");
}

// A storm of the same failure while its box is open: one box, its text counting them as they
// come; another failure still gets a box of its own, and once closed the count starts anew.
TEST(ExceptionDisplay, TheSameMessageIsCountedIntoTheBoxThatShowsIt) {
  DialogRecorder dialogs;
  std::vector<QString> seen_while_open;
  bool nested = false;
  dialogs.onShow = [&](const DialogRecord& record) {
    // The box for error 32 also comes through here, and must not start a storm of its own.
    if (record.text != "Asynchronous socket error 104") return;
    for (int i = 0; i < 1000; ++i) {
      ShowExceptionMessage("Asynchronous socket error 104");
      // Reads the first box's current text: after the first repeat it says 1 more, after the last
      // 1000 more.
      if (i == 0 || i == 999) seen_while_open.push_back(dialogs.records()[0].text);
    }
    if (!nested) {
      nested = true;
      ShowExceptionMessage("Asynchronous socket error 32");
    }
    // The box for error 32 has closed again, and this repeat still goes to the first box: 1000 + 1
    // = 1001, which is also the number of text changes.
    ShowExceptionMessage("Asynchronous socket error 104");
  };
  ShowExceptionMessage("Asynchronous socket error 104");
  ASSERT_EQ(dialogs.records().size(), 2u);
  EXPECT_EQ(dialogs.records()[0].text, "Asynchronous socket error 104\n\n(and 1001 more like it)");
  EXPECT_EQ(dialogs.records()[1].text, "Asynchronous socket error 32");
  EXPECT_EQ(seen_while_open,
            (std::vector<QString>{"Asynchronous socket error 104\n\n(and 1 more like it)",
                                  "Asynchronous socket error 104\n\n(and 1000 more like it)"}));
  EXPECT_EQ(dialogs.textChanges(), 1001);

  dialogs.onShow = nullptr;
  ShowExceptionMessage("Asynchronous socket error 104");
  ASSERT_EQ(dialogs.records().size(), 3u);
  EXPECT_EQ(dialogs.records()[2].text, "Asynchronous socket error 104");
}

// The real box changes its text while it is open.
TEST(RealDialogs, AnOpenErrorBoxCountsTheSameMessageInItsText) {
  SeenBox error;
  QString text_while_open;
  // Two repeats while the box is open. The widget's text then says 2 more, while error.text,
  // copied earlier, is still the bare message.
  DismissNextBox(error, [&] {
    ShowExceptionMessage("Asynchronous socket error 104");
    ShowExceptionMessage("Asynchronous socket error 104");
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
        text_while_open = box->text();
    }
  });
  ShowExceptionMessage("Asynchronous socket error 104");
  ASSERT_TRUE(error.seen);
  EXPECT_EQ(error.text, "Asynchronous socket error 104");
  EXPECT_EQ(text_while_open, "Asynchronous socket error 104\n\n(and 2 more like it)");
}

}  // namespace
