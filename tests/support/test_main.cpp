// Main of the test executables that need the event loop: the application object on Qt's
// offscreen platform (unless a platform is chosen already), then every test.
#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
