// The program raises its descriptor limit at start-up (rlimits, /proc: Linux only).
#include <sys/resource.h>

#include <QFile>
#include <QProcess>

#include "console_fixture.h"

namespace {

// The soft limit of open descriptors as the system reports it for a process; -1 if unknown.
long SoftOpenFileLimit(qint64 pid) {
  QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
  if (!limits.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : limits.readAll().split('\n')) {
    if (!line.startsWith("Max open files")) continue;
    const QList<QByteArray> fields = line.mid(14).simplified().split(' ');
    return fields.isEmpty() ? -1 : fields[0].toLong();
  }
  return -1;
}

TEST(StartUp, TheProgramRaisesItsSoftOpenFileLimitToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 1024 || limit.rlim_max == RLIM_INFINITY)
    GTEST_SKIP() << "no hard limit above 1,024 to raise to";
  // The console as a desktop starts it: with a soft limit of 1,024, which it inherits.
  QProcess console;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  console.setProcessEnvironment(environment);
  rlimit low = limit;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  console.start(VORN_CONSOLE_PATH, {});
  setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_TRUE(console.waitForStarted());
  long soft = -1;
  const bool raised = WaitUntil(
      [&] {
        soft = SoftOpenFileLimit(console.processId());
        return soft == static_cast<long>(limit.rlim_max);
      },
      10000);
  console.kill();
  console.waitForFinished();
  EXPECT_TRUE(raised) << "soft limit " << soft;
}

}  // namespace
