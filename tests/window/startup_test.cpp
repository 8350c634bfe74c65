/*
 * Passes start-up bodies to RunStartUp, and drives forms directly, to fix what the operator sees
 * when code throws and how closing the main window ends the program. A DialogRecorder is set up
 * before code that may show a dialog, so the tests read dialogs back as records. The full run
 * works on the global Application and Form1, so it ends by destroying the forms and clearing that
 * pointer.
 */
#include <QTimer>

#include "console_fixture.h"
#include "platform/application.h"
#include "window/startup.h"

namespace {

TEST(StartUp, AnExceptionEscapingStartUpIsShownAndTheExitCodeIsZero) {
  DialogRecorder dialogs;
  EXPECT_EQ(RunStartUp([] { throw ESocketError("cannot create the window"); }), 0);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::Exception);
  EXPECT_EQ(dialogs.records()[0].text, "cannot create the window");
  EXPECT_EQ(dialogs.records()[0].icon, MB_ICONERROR);
  EXPECT_EQ(dialogs.records()[0].title, Application->Title());
}

TEST(StartUp, AThrownNonExceptionShowsAnEmptyErrorBox) {
  DialogRecorder dialogs;
  EXPECT_EQ(RunStartUp([] { throw 42; }), 0);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::Exception);
  EXPECT_EQ(dialogs.records()[0].text, "");
}

TEST(StartUp, ClosingTheMainWindowEndsTheProgramAtOnceWithoutAQuestion) {
  DialogRecorder dialogs;
  PeerListener terminal;
  const int exit_code = RunStartUp([&] {
    Application->Initialize();
    Application->CreateForm(Form1);
    ASSERT_EQ(Application->MainForm(), Form1);
    Form1->Client_Port_Edit->setText(QString::number(terminal.Port()));
    Form1->ServerPort_Edit->setText(QString::number(UnusedPort()));
    // The zero-delay timer only queues the clicks; they run once Run is processing events.
    QTimer::singleShot(0, Form1, [] {
      Form1->btnStartServer->click();
      Form1->btnConnectClient->click();
    });
    // Once connected and listening, the operator closes the window.
    auto* poll = new QTimer(Form1);
    // The connection completes through later events, so the state is polled every 5 ms instead of
    // being read right after the clicks.
    QObject::connect(poll, &QTimer::timeout, Form1, [] {
      if (Form1->ClientSocket1->Active() && Form1->ServerSock->Active()) Form1->close();
    });
    poll->start(5);
    Application->Run();
  });
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(dialogs.records().empty());
  EXPECT_TRUE(Form1->ServerSock->Active());  // still there until the forms are destroyed
  Application->DestroyForms();
  Form1 = nullptr;
}

TEST(FormClose, SetsTheCloseActionToFree) {
  TForm1 form;
  // Starts from a value other than the expected one, so a handler that leaves the action alone
  // fails the test.
  TCloseAction action = caHide;
  form.FormClose(&form, action);
  EXPECT_EQ(action, caFree);
}

TEST(HandlerExceptions, AnExceptionEndsTheHandlerAndWhatItChangedStays) {
  DialogRecorder dialogs;
  TForm1 form;
  form.show();
  // The client port fails to convert after the address was set: the address stays set.
  form.Client_IP_Edit->setText("10.1.2.3");
  form.Client_Port_Edit->setText("");
  form.btnConnectClient->click();
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].text, "'' is not a valid integer value");
  EXPECT_EQ(form.ClientSocket1->Address(), "10.1.2.3");
  // The program goes on with the next event.
  form.btnHexToDateTimeCompute->click();
  EXPECT_EQ(form.DateTime_Edit->text(), "20080225224237");
}

}  // namespace
