// Main of the test executables that need the event loop: the application object on Qt's
// offscreen platform (unless a platform is chosen already), then every test.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <cstdlib>

#include "platform/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  const int result = RUN_ALL_TESTS();
  // What the last test left queued (a connection's deferred deletion, say) runs before the
  // application object goes, as the running program's event loop would run it; otherwise the
  // leak checker of the sanitizer build reports it.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
