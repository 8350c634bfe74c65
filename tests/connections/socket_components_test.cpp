// The socket components against terminals played by the test over loopback with plain
// POSIX sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connections/readiness.h"
#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"

namespace {

// Keeps the text of exception displays and drops records of other kinds. Tests that must see no
// display of whatever kind check recorder.records() directly instead.
std::vector<std::string> ExceptionTexts(const DialogRecorder& recorder) {
  std::vector<std::string> texts;
  for (const DialogRecord& r : recorder.records())
    if (r.kind == DialogKind::Exception) texts.push_back(r.text.toStdString());
  return texts;
}

// Runs the action and hands back the text of the ESocketError it throws. Another exception type is
// not caught and fails the test. The fallback text matches no expected message, so an action that
// quietly succeeds fails the comparison.
std::string ThrownMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const ESocketError& e) {
    return e.Message();
  }
  return "(nothing thrown)";
}

// Sizes the buffer by ReceiveLength, then cuts it to the count ReceiveBuf returned, so the result
// holds just the bytes handed over. With nothing buffered the result is an empty string, and zero
// bytes inside the data are kept.
std::string TakeAll(TCustomWinSocket* socket) {
  std::string bytes(static_cast<std::size_t>(socket->ReceiveLength()), '\0');
  bytes.resize(
      static_cast<std::size_t>(socket->ReceiveBuf(bytes.data(), static_cast<int>(bytes.size()))));
  return bytes;
}

// A client whose events are written to a log.
struct LoggedClient {
  TClientSocket client;
  // Declared after the client, so it is destroyed before it. That holds up because the component
  // fires no events while it is destroyed, which DestroyingTheComponentClosesWithoutEvents checks.
  std::vector<std::string> log;

  // The handlers capture this, so a LoggedClient must stay where it was built and not be copied or
  // moved. Each connect or disconnect entry also notes Active() as seen inside the event, so
  // comparing the log checks the moment of the state change as well as the order of events.
  // OnError is left unset; tests that care about it install their own.
  LoggedClient() {
    client.OnConnect = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, &client);
      EXPECT_EQ(socket, client.Socket());
      log.push_back(client.Active() ? "connect(active)" : "connect(inactive)");
    };
    client.OnDisconnect = [this](TObject*, TCustomWinSocket*) {
      log.push_back(client.Active() ? "disconnect(active)" : "disconnect(inactive)");
    };
    client.OnRead = [this](TObject*, TCustomWinSocket*) { log.push_back("read"); };
  }

  // Address and port go in before activation, because the setters throw once the client is active.
  // SetActive(true) merely starts the connect: the client becomes active later, when the event
  // loop turns.
  void ConnectTo(int port) {
    client.SetAddress("127.0.0.1");
    client.SetPort(port);
    client.SetActive(true);
  }

  // Connects to the test's listener and returns the peer's end once the client is active.
  PeerConnection ConnectAndAccept(PeerListener& listener) {
    ConnectTo(listener.Port());
    PeerConnection peer = listener.Accept();
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. Callers therefore assert client.Active() again before they go on.
    EXPECT_TRUE(WaitUntil([&] { return client.Active(); }));
    return peer;
  }
};

// A failed getsockopt, as on a closed handle, gives false just like an option that is off.
bool NoDelay(NativeSocket handle) {
  int value = 0;
  socklen_t len = sizeof value;
  return getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0 && value != 0;
}

// Counts the entries of /proc/self/fd, so it works on Linux only. Reading the directory itself
// holds a descriptor open and is counted too; compare two results with each other and do not rely
// on one as an exact number.
long OpenDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
}

// Counts readiness events delivered to the notifiers of one socket from now on.
class ReadinessCounter {
 public:
  // Takes the current delivery total as the baseline, so count() gives the difference: a total of
  // 7 here and 9 later gives 2. The handle is stored as a plain number, so it must be read while
  // the socket is still open.
  explicit ReadinessCounter(NativeSocket handle)
      : handle_(handle), start_(ReadinessDeliveries(handle)) {}
  int count() const { return static_cast<int>(ReadinessDeliveries(handle_) - start_); }

 private:
  NativeSocket handle_;
  std::uint64_t start_;
};

// Every test records the exception display: nothing may open a real box.
class ClientSocket : public ::testing::Test {
 protected:
  // A fixture member, so it is in place before the test body runs and is destroyed after the
  // clients declared in that body.
  DialogRecorder recorder;
};

TEST_F(ClientSocket, ConnectsAndIsActiveInsideOnConnect) {
  PeerListener peer_listener;
  LoggedClient c;
  std::string local_address;
  // Takes the place of the logging handler in order to ask for the local address inside the event,
  // where it must already be known.
  c.client.OnConnect = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back(c.client.Active() ? "connect(active)" : "connect(inactive)");
    local_address = socket->LocalAddress();
  };
  c.ConnectTo(peer_listener.Port());
  EXPECT_FALSE(c.client.Active());  // the connect completes on the event loop
  PeerConnection peer = peer_listener.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.client.Active(); }));
  EXPECT_EQ(c.log, std::vector<std::string>{"connect(active)"});
  EXPECT_EQ(local_address, "127.0.0.1");
  EXPECT_GT(c.client.Socket()->LocalPort(), 0);
  EXPECT_TRUE(NoDelay(c.client.Socket()->SocketHandle()));  // every byte leaves at once
}

TEST_F(ClientSocket, RefusedConnectShowsAsynchronousErrorAndStaysInactive) {
  LoggedClient c;
  std::vector<std::pair<TErrorEvent, int>> errors;
  c.client.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
    errors.emplace_back(event, code);
    c.log.push_back(c.client.Active() ? "error(active)" : "error(inactive)");
  };
  c.ConnectTo(UnusedPort());
  // The handler runs before the display, as it can still silence it by clearing the code. Once a
  // record exists, errors and the log are therefore filled in too.
  ASSERT_TRUE(WaitUntil([&] { return !recorder.records().empty(); }));
  // 111 is the Linux number of ECONNREFUSED, the code the handler is expected to have received.
  // The handler left it unchanged, so it reaches the display.
  EXPECT_EQ(ExceptionTexts(recorder), std::vector<std::string>{"Asynchronous socket error 111"});
  EXPECT_EQ(errors, (std::vector<std::pair<TErrorEvent, int>>{{eeConnect, ECONNREFUSED}}));
  EXPECT_EQ(c.log, std::vector<std::string>{"error(inactive)"});  // no disconnect event
  EXPECT_FALSE(c.client.Active());
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);
}

TEST_F(ClientSocket, ErrorHandlerThatClearsTheCodeSilencesTheDisplay) {
  LoggedClient c;
  c.client.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent, int& code) {
    c.log.push_back("error");
    // The code is passed by reference, and setting it to zero tells the component that the error
    // has been dealt with.
    code = 0;
  };
  c.ConnectTo(UnusedPort());
  ASSERT_TRUE(WaitUntil([&] { return !c.log.empty(); }));
  // The handler has run by now, but a display could still follow it; the extra turns of the loop
  // give it the chance before the check that none came.
  SpinFor(20);
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(c.log, std::vector<std::string>{"error"});
}

TEST_F(ClientSocket, EmptyAddressReportsADisconnectionThenThrows) {
  LoggedClient c;
  // The address is left unset on purpose. This case fires OnDisconnect before it throws, while a
  // malformed address in the next test throws without any event; both behaviours are pinned.
  c.client.SetPort(UnusedPort());
  EXPECT_EQ(ThrownMessage([&] { c.client.SetActive(true); }), "No address specified");
  EXPECT_EQ(c.log, std::vector<std::string>{"disconnect(inactive)"});
  EXPECT_FALSE(c.client.Active());
}

TEST_F(ClientSocket, AddressMustBeDottedIPv4AndPortInRange) {
  LoggedClient c;
  c.client.SetPort(UnusedPort());
  c.client.SetAddress("localhost");
  EXPECT_EQ(ThrownMessage([&] { c.client.SetActive(true); }),
            "Invalid address 'localhost': a dotted IPv4 address is required");
  c.client.SetAddress("%s%n%d");  // text, never a format
  EXPECT_EQ(ThrownMessage([&] { c.client.SetActive(true); }),
            "Invalid address '%s%n%d': a dotted IPv4 address is required");
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);

  // 65536 and -1 lie just outside the two ends of the range. A refused value must leave the
  // earlier port in place, so it is remembered here for comparison.
  const int port = c.client.Port();
  EXPECT_EQ(ThrownMessage([&] { c.client.SetPort(65536); }),
            "Invalid port 65536: a port is 0 to 65535");
  EXPECT_EQ(ThrownMessage([&] { c.client.SetPort(-1); }), "Invalid port -1: a port is 0 to 65535");
  EXPECT_EQ(c.client.Port(), port);
  SpinFor(10);
  EXPECT_TRUE(c.log.empty());
}

TEST_F(ClientSocket, ConnectRefusedAtOnceClosesWithDisconnectThenThrows) {
  LoggedClient c;
  c.client.SetAddress("255.255.255.255");  // TCP to the broadcast address fails at once
  c.client.SetPort(9);
  // The failure comes from the connect call itself, so SetActive throws it to the caller. Compare
  // the refused connect above, which fails later on the event loop and is reported through OnError
  // and the display, with no disconnect event.
  const std::string message = ThrownMessage([&] { c.client.SetActive(true); });
  // The message is a fixed prefix, the system's text, the number in parentheses and the name of
  // the call. On Linux this gives "Windows socket error: Network is unreachable (101), on API
  // 'connect'".
  EXPECT_EQ(message, "Windows socket error: " + std::string(std::strerror(ENETUNREACH)) + " (" +
                         std::to_string(ENETUNREACH) + "), on API 'connect'");
  EXPECT_EQ(c.log, std::vector<std::string>{"disconnect(inactive)"});
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);
}

TEST_F(ClientSocket, SettingsCannotChangeWhileActive) {
  PeerListener peer_listener;
  LoggedClient c;
  // The peer is kept for the whole test, because destroying it would close its end and could end
  // the active state that the setters are checked against.
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  EXPECT_EQ(ThrownMessage([&] { c.client.SetAddress("127.0.0.2"); }),
            "Can't change value while socket is active");
  EXPECT_EQ(ThrownMessage([&] { c.client.SetPort(1); }),
            "Can't change value while socket is active");
  EXPECT_EQ(c.client.Address(), "127.0.0.1");
  EXPECT_EQ(c.client.Port(), peer_listener.Port());
}

TEST_F(ClientSocket, SendsAndReceivesBothWays) {
  PeerListener peer_listener;
  LoggedClient c;
  std::string received;
  c.client.OnRead = [&](TObject* sender, TCustomWinSocket* socket) {
    EXPECT_EQ(sender, &c.client);
    received += TakeAll(socket);
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());

  EXPECT_EQ(c.client.Socket()->SendBuf("hello", 5), 5);
  EXPECT_EQ(peer.ReadExactly(5), "hello");
  // The explicit length 6 carries the zero byte along; built from the literal alone, the string
  // would end after "wor". The same holds for the expected value below.
  peer.Send(std::string("wor\0ld", 6));
  // TCP keeps no message boundaries, so the six bytes may come in more than one read event. The
  // handler appends, and the wait is for the total and not for a number of events.
  ASSERT_TRUE(WaitUntil([&] { return received.size() == 6; }));
  EXPECT_EQ(received, std::string("wor\0ld", 6));
}

TEST_F(ClientSocket, PeerCloseDeliversTheLastBytesThenTheDisconnection) {
  PeerListener peer_listener;
  LoggedClient c;
  std::string received;
  int port_inside_disconnect = 0;
  std::string address_inside_disconnect;
  c.client.OnRead = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back("read");
    received += TakeAll(socket);
  };
  c.client.OnDisconnect = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back(c.client.Active() ? "disconnect(active)" : "disconnect(inactive)");
    // Asked inside the event on purpose: the port and address must still be available here,
    // although they read -1 and an empty string once the event is over.
    port_inside_disconnect = socket->LocalPort();
    address_inside_disconnect = socket->LocalAddress();
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  const int port = c.client.Socket()->LocalPort();
  // Drops the "connect(active)" entry, so that what remains must be reads followed by the
  // disconnection.
  c.log.clear();

  peer.Send("last words");
  peer.Close();
  // The number of read events is not fixed, since the bytes may arrive in pieces. The wait ends at
  // the first entry that is not a read, and the loop below checks that nothing else came before
  // it.
  ASSERT_TRUE(WaitUntil([&] { return !c.log.empty() && c.log.back() != "read"; }));
  EXPECT_EQ(received, "last words");
  EXPECT_EQ(c.log.back(), "disconnect(inactive)");
  for (std::size_t i = 0; i + 1 < c.log.size(); ++i) EXPECT_EQ(c.log[i], "read");
  EXPECT_EQ(port_inside_disconnect, port);
  EXPECT_EQ(address_inside_disconnect, "127.0.0.1");
  EXPECT_FALSE(c.client.Active());
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);
  EXPECT_EQ(c.client.Socket()->LocalPort(), -1);
  EXPECT_EQ(c.client.Socket()->LocalAddress(), "");
}

TEST_F(ClientSocket, PeerResetIsAnErrorOnceAndLeavesTheSocketOpen) {
  PeerListener peer_listener;
  LoggedClient c;
  std::vector<std::pair<TErrorEvent, int>> errors;
  c.client.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
    errors.emplace_back(event, code);
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  c.log.clear();

  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return !recorder.records().empty(); }));
  // Created after the error has been reported, so it counts just the wakeups that follow. One late
  // delivery is tolerated; more would mean that the dead socket is still being watched.
  ReadinessCounter readiness(c.client.Socket()->SocketHandle());
  SpinFor(50);  // a dead socket left readable would wake the loop again and again
  EXPECT_LE(readiness.count(), 1);
  // 104 is the Linux number of ECONNRESET.
  EXPECT_EQ(ExceptionTexts(recorder), std::vector<std::string>{"Asynchronous socket error 104"});
  EXPECT_EQ(errors, (std::vector<std::pair<TErrorEvent, int>>{{eeDisconnect, ECONNRESET}}));
  EXPECT_TRUE(c.log.empty());
  // A reset is reported as an error and does not end the active state. The disconnect event comes
  // when the client is deactivated below, which is also when the handle is released.
  EXPECT_TRUE(c.client.Active());

  c.client.SetActive(false);
  EXPECT_EQ(c.log, std::vector<std::string>{"disconnect(inactive)"});
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);
}

TEST_F(ClientSocket, ResetWithOutputQueuedIsReportedOnceAndDropsTheQueue) {
  PeerListener peer_listener;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  TCustomWinSocket* socket = c.client.Socket();
  // The peer does not read, so sending 64 KiB blocks fills the system's buffers until the
  // component has to keep some output itself. The reset then arrives with a non-empty queue.
  const std::string block(64u << 10, 'q');
  while (socket->QueuedOutput() == 0) socket->SendBuf(block.data(), static_cast<int>(block.size()));

  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return !recorder.records().empty(); }));
  SpinFor(30);
  const std::vector<std::string> shown = ExceptionTexts(recorder);
  // Both the reset and the failing queued output could raise an error, yet one display is allowed.
  // The check below accepts whatever code it carries: rfind with position 0 tests that the text
  // starts with the prefix.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Asynchronous socket error ", 0), 0u) << shown[0];
  EXPECT_EQ(socket->QueuedOutput(), 0u);
}

TEST_F(ClientSocket, ReadHandlerThatDeactivatesEndsTheConnectionOnce) {
  PeerListener peer_listener;
  LoggedClient c;
  c.client.OnRead = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back("read " + TakeAll(socket));
    // Closes the connection from inside its own read event, while the peer's end of stream may
    // already be waiting. That end of stream must not produce a second disconnect entry or an
    // error afterwards.
    c.client.SetActive(false);
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());

  peer.Send("x");
  peer.Close();  // the end of the stream comes with the byte
  ASSERT_TRUE(WaitUntil([&] { return !c.client.Active(); }));
  SpinFor(20);
  EXPECT_EQ(c.log, (std::vector<std::string>{"connect(active)", "read x", "disconnect(inactive)"}));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ClientSocket, DeactivatingGivesTheDisconnectionWithTheSocketStillOpen) {
  PeerListener peer_listener;
  LoggedClient c;
  int port_inside = 0;
  c.client.OnDisconnect = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back(c.client.Active() ? "disconnect(active)" : "disconnect(inactive)");
    // OnDisconnect runs before the handle is closed, so the port can still be read, even though
    // Active() is already false at this point.
    port_inside = socket->LocalPort();
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  const int port = c.client.Socket()->LocalPort();

  c.client.SetActive(false);
  EXPECT_EQ(c.log, (std::vector<std::string>{"connect(active)", "disconnect(inactive)"}));
  EXPECT_EQ(port_inside, port);
  EXPECT_TRUE(peer.WaitForClose());
  c.client.SetActive(false);  // not active: nothing
  EXPECT_EQ(c.log.size(), 2u);
}

TEST_F(ClientSocket, HandlerThatDoesNotReadIsCalledAgainOnlyForNewBytes) {
  PeerListener peer_listener;
  LoggedClient c;
  int calls = 0;
  // Counts the calls and leaves the bytes unread, so they stay in the component's buffer.
  c.client.OnRead = [&](TObject*, TCustomWinSocket*) { ++calls; };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());

  peer.Send("abc");
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  // Gives the loop time to call the handler again for the three old bytes, which it must not do.
  SpinFor(30);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(c.client.Socket()->ReceiveLength(), 3);

  peer.Send("de");
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
  // The unread bytes were kept and the new ones added behind them: 3 + 2 bytes come out as one
  // piece.
  EXPECT_EQ(TakeAll(c.client.Socket()), "abcde");
  EXPECT_EQ(c.client.Socket()->ReceiveLength(), 0);
}

TEST_F(ClientSocket, OneMebibyteBlockIsReceivedWhole) {
  PeerListener peer_listener;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());

  std::string block(1u << 20, '\0');
  // The second term shifts the pattern as it goes on, so lost or swapped pieces show up. Without
  // it the values would repeat every 256 bytes: offsets 0 and 256 would both hold 0, while here
  // offset 256 holds 1793 mod 256 = 1.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  peer.Send(block);
  // The logging OnRead handler takes nothing, so the whole mebibyte gathers in the component's
  // buffer.
  ASSERT_TRUE(WaitUntil([&] { return c.client.Socket()->ReceiveLength() == (1 << 20); }));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both blocks in full.
  EXPECT_TRUE(TakeAll(c.client.Socket()) == block);
}

TEST_F(ClientSocket, StopsReadingWhileTheInputBufferIsFull) {
  PeerListener peer_listener;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  TCustomWinSocket* socket = c.client.Socket();

  std::string bytes(kMaxBufferedInput + (1u << 20), '\0');
  // 251 does not divide the power-of-two sizes that buffers tend to have, so a piece dropped at
  // such a boundary breaks the pattern: offset 65536 holds 25, not 0.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  peer.Send(bytes);  // the last MiB waits in the system's buffers
  const int limit = static_cast<int>(kMaxBufferedInput);
  ASSERT_TRUE(WaitUntil([&] { return socket->ReceiveLength() == limit; }));
  // The buffer must stop at exactly the limit. The extra turns show that it does not creep past it
  // while more bytes are waiting.
  SpinFor(20);
  EXPECT_EQ(socket->ReceiveLength(), limit);

  // Emptying the buffer must start the reading again by itself, because the peer sends nothing
  // more. What is left is the 1 MiB sent beyond the limit.
  std::string got = TakeAll(socket);
  ASSERT_TRUE(WaitUntil([&] { return socket->ReceiveLength() == (1 << 20); }));
  got += TakeAll(socket);
  EXPECT_TRUE(got == bytes);
}

TEST_F(ClientSocket, QueuesForAPeerThatStopsReadingAndDeliversEverythingInOrder) {
  PeerListener peer_listener;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  TCustomWinSocket* socket = c.client.Socket();

  // Numbered 64 KiB blocks until the system holds no more and the rest waits in the queue.
  std::string expected;
  std::string block(64u << 10, '\0');
  auto next_block = [&] {
    // The pattern continues from the total sent so far, so blocks differ and a change of order is
    // noticed. The first block starts with 0 and the second with 65536 % 253 = 9.
    const std::size_t n = expected.size();
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((n + i) % 253);
    expected += block;
    return block;
  };
  // The loop ends once 1 MiB waits in the component's queue. The 64 MiB cap keeps it from running
  // on if the system goes on taking everything, and the check after the loop then fails.
  while (socket->QueuedOutput() < (1u << 20) && expected.size() < (64u << 20)) {
    const std::string b = next_block();
    // SendBuf reports the full size even when part of the block went to the queue and not to the
    // system.
    ASSERT_EQ(socket->SendBuf(b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
  }
  ASSERT_GE(socket->QueuedOutput(), 1u << 20);

  // One byte more than the queue still has room for: refused, nothing of it queued.
  const std::size_t queued = socket->QueuedOutput();
  // The room left is kMaxQueuedOutput - queued, so this is the smallest block that does not fit.
  // It must be refused as a whole, because queueing a part of it would leave a gap in the stream.
  const std::string too_much(kMaxQueuedOutput - queued + 1, 'x');
  EXPECT_EQ(
      ThrownMessage([&] { socket->SendBuf(too_much.data(), static_cast<int>(too_much.size())); }),
      "Windows socket error: " + std::string(std::strerror(ENOBUFS)) + " (" +
          std::to_string(ENOBUFS) + "), on API 'send'");
  EXPECT_EQ(socket->QueuedOutput(), queued);
  // A full queue throws but keeps the connection, unlike the failed send to a vanished peer, which
  // closes it.
  EXPECT_TRUE(c.client.Active());

  const std::string got = peer.ReadExactly(expected.size(), 20000);
  // The sizes are compared first, so a shortfall shows as two numbers; the contents are compared
  // without printing megabytes.
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(WaitUntil([&] { return socket->QueuedOutput() == 0; }));
}

TEST_F(ClientSocket, SendAfterThePeerWentAwayFailsWithoutKillingTheProcess) {
  PeerListener peer_listener;
  LoggedClient c;
  std::vector<std::pair<TErrorEvent, int>> errors;
  c.client.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
    errors.emplace_back(event, code);
    c.log.push_back(c.client.Active() ? "error(active)" : "error(inactive)");
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  c.log.clear();

  peer.Close();  // the next bytes we send get a reset; the ones after it fail (no SIGPIPE)
  std::string message;
  // The first send normally succeeds, because the peer's answer to it has not arrived yet. The
  // loop repeats until a send throws, with 100 tries as the bound, and each send before that must
  // report its one byte.
  for (int i = 0; i < 100 && message.empty(); ++i) {
    try {
      EXPECT_EQ(c.client.Socket()->SendBuf("x", 1), 1);
    } catch (const ESocketError& e) {
      message = e.Message();
    }
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, eeSend);
  const int code = errors[0].second;
  // Either code may come from the system for a link whose other end is gone, so the expected
  // message is built from the one the handler was given.
  EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << code;
  EXPECT_EQ(message, "Windows socket error: " + std::string(std::strerror(code)) + " (" +
                         std::to_string(code) + "), on API 'send'");
  // The order is fixed: the error event while the client is still active, then the disconnection,
  // then the exception to the caller.
  EXPECT_EQ(c.log, (std::vector<std::string>{"error(active)", "disconnect(inactive)"}));
  EXPECT_FALSE(c.client.Active());
  // On a closed socket a send returns 0 without a further event or exception.
  EXPECT_EQ(c.client.Socket()->SendBuf("x", 1), 0);
}

TEST_F(ClientSocket, DestroyingTheComponentClosesWithoutEvents) {
  PeerListener peer_listener;
  std::vector<std::string> log;
  // Declared outside the block so that it outlives the client and can see the link close.
  PeerConnection peer;
  {
    TClientSocket client;
    client.OnDisconnect = [&](TObject*, TCustomWinSocket*) { log.push_back("disconnect"); };
    client.OnConnect = [&](TObject*, TCustomWinSocket*) { log.push_back("connect"); };
    client.SetAddress("127.0.0.1");
    client.SetPort(peer_listener.Port());
    client.SetActive(true);
    peer = peer_listener.Accept();
    ASSERT_TRUE(WaitUntil([&] { return client.Active(); }));
  }
  EXPECT_TRUE(peer.WaitForClose());
  // A disconnect event posted to the loop during destruction would arrive here and show up in the
  // log.
  SpinFor(10);
  EXPECT_EQ(log, std::vector<std::string>{"connect"});
}

TEST_F(ClientSocket, ReconnectingAbandonsTheAttemptUnderWay) {
  PeerListener peer_listener;
  LoggedClient c;
  c.client.SetAddress("127.0.0.1");
  c.client.SetPort(UnusedPort());
  c.client.SetActive(true);  // abandoned before it is refused
  // Allowed although a connect is under way, because the setters refuse changes only while the
  // client is active, and it is not yet.
  c.client.SetPort(peer_listener.Port());
  c.client.SetActive(true);
  PeerConnection peer = peer_listener.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.client.Active(); }));
  // Leaves time for the refusal of the first attempt to surface; it must reach neither the log nor
  // the display.
  SpinFor(20);
  EXPECT_EQ(c.log, std::vector<std::string>{"connect(active)"});
  EXPECT_TRUE(recorder.records().empty());
}

// --- The server ---------------------------------------------------------------------------

// A server on a port the system picked, whose events are written to a log.
class ServerSocket : public ::testing::Test {
 protected:
  // The handlers go in before SetActive(true), because OnListen fires inside that call. The sender
  // differs by event: the component for OnListen, the listening socket for the client events. Port
  // 0 lets the system choose a free port, and LocalPort then tells which one the peers must
  // connect to.
  void SetUp() override {
    server.OnListen = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, &server);
      EXPECT_EQ(socket, server.Socket());
      log.push_back(server.Active() ? "listen(active)" : "listen(inactive)");
    };
    server.OnClientConnect = [this](TObject* sender, TCustomWinSocket*) {
      EXPECT_EQ(sender, server.Socket());
      log.push_back("connect");
    };
    server.OnClientRead = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, server.Socket());
      log.push_back("read " + TakeAll(socket));
    };
    server.OnClientDisconnect = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, server.Socket());
      // The expected logs contain the plain "disconnect", so the connection must already count as
      // not connected inside its own disconnect event.
      log.push_back(socket->Connected() ? "disconnect(connected)" : "disconnect");
    };
    server.SetPort(0);
    server.SetActive(true);
    port = server.Socket()->LocalPort();
    ASSERT_GT(port, 0);
  }

  // Declared first and so destroyed last, after the server. The log goes before the server, which
  // works because destroying the server fires no events.
  DialogRecorder recorder;
  TServerSocket server;
  std::vector<std::string> log;
  int port = 0;
};

TEST_F(ServerSocket, AcceptsSeveralConnectionsOnItsPort) {
  EXPECT_EQ(log, std::vector<std::string>{"listen(active)"});
  EXPECT_TRUE(server.Active());
  EXPECT_EQ(server.Socket()->LocalAddress(), "0.0.0.0");

  PeerConnection a = PeerConnection::ConnectTo(port);
  PeerConnection b = PeerConnection::ConnectTo(port);
  PeerConnection c = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 3; }));
  for (int i = 0; i < 3; ++i) {
    TCustomWinSocket* connection = server.Connections(i);
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->LocalAddress(), "127.0.0.1");
    EXPECT_EQ(connection->LocalPort(), port);
    EXPECT_TRUE(NoDelay(connection->SocketHandle()));
  }
  // An index just past the last connection gives null and does not throw.
  EXPECT_EQ(server.Connections(3), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"listen(active)", "connect", "connect", "connect"}));
}

TEST_F(ServerSocket, EventsOfAConnectionComeInOrderAndBytesGoBothWays) {
  TCustomWinSocket* read_socket = nullptr;
  // Replaces the fixture's handler to remember which object the event was for; it must be the one
  // that Connections(0) returns.
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    read_socket = socket;
    log.push_back("read " + TakeAll(socket));
  };
  PeerConnection peer = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  TCustomWinSocket* connection = server.Connections(0);

  peer.Send("ping");
  // Three entries are expected by now: listen, connect and the read of "ping".
  ASSERT_TRUE(WaitUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(read_socket, connection);
  EXPECT_EQ(connection->SendBuf("pong", 4), 4);
  EXPECT_EQ(peer.ReadExactly(4), "pong");

  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
  EXPECT_EQ(log,
            (std::vector<std::string>{"listen(active)", "connect", "read ping", "disconnect"}));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ServerSocket, TheListenerCarriesNoData) {
  // Sending on the listener returns 0 without an exception, and the checks below show that it goes
  // on listening and accepting.
  EXPECT_EQ(server.Socket()->SendBuf("x", 1), 0);
  EXPECT_EQ(server.Socket()->ReceiveLength(), 0);
  EXPECT_TRUE(server.Active());
  PeerConnection peer = PeerConnection::ConnectTo(port);
  EXPECT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
}

TEST_F(ServerSocket, DeactivatingClosesEveryConnectionWithoutEvents) {
  PeerConnection a = PeerConnection::ConnectTo(port);
  PeerConnection b = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 2; }));
  // Forgets the listen and connect entries, so that an empty log later means that closing fired no
  // event at all.
  log.clear();

  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ActiveConnections(), 0);
  EXPECT_EQ(server.Socket()->SocketHandle(), kInvalidSocket);
  EXPECT_TRUE(a.WaitForClose());
  EXPECT_TRUE(b.WaitForClose());
  SpinFor(10);
  EXPECT_TRUE(log.empty());

  // The port is free again for a server that reopens.
  server.SetPort(port);
  // The server closed these connections itself, so they may linger in TIME_WAIT on this port.
  // Listening on it again at once must still succeed.
  server.SetActive(true);
  EXPECT_EQ(server.Socket()->LocalPort(), port);
}

TEST_F(ServerSocket, PortInUseFailsOnBind) {
  TServerSocket second;
  bool listened = false;
  second.OnListen = [&](TObject*, TCustomWinSocket*) { listened = true; };
  second.SetPort(port);
  // 98 is the Linux number of EADDRINUSE. The failure is thrown from SetActive itself, OnListen is
  // not called and the handle is released.
  EXPECT_EQ(ThrownMessage([&] { second.SetActive(true); }),
            "Windows socket error: Address already in use (98), on API 'bind'");
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(listened);
  EXPECT_EQ(second.Socket()->SocketHandle(), kInvalidSocket);
  // This checks the fixture's server, which is still active and whose settings are therefore
  // locked.
  EXPECT_EQ(ThrownMessage([&] { server.SetPort(1); }), "Can't change value while socket is active");
}

TEST_F(ServerSocket, SendToAVanishedPeerClosesTheConnectionAndThrows) {
  std::vector<std::pair<TErrorEvent, int>> errors;
  server.OnClientError = [&](TObject* sender, TCustomWinSocket*, TErrorEvent event, int& code) {
    EXPECT_EQ(sender, server.Socket());
    errors.emplace_back(event, code);
    log.push_back("error");
  };
  PeerConnection peer = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  // The pointer is kept past the failure on purpose, to check the object after the server has
  // dropped it from its list.
  TCustomWinSocket* connection = server.Connections(0);
  log.clear();

  peer.Reset();
  // The loop does not turn between the reset and this send, so it is the send that discovers the
  // dead link. It must report the error, fire the disconnection and then throw.
  const std::string message = ThrownMessage([&] { connection->SendBuf("x", 1); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, eeSend);
  const int code = errors[0].second;
  EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << code;
  EXPECT_EQ(message, "Windows socket error: " + std::string(std::strerror(code)) + " (" +
                         std::to_string(code) + "), on API 'send'");
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_EQ(server.ActiveConnections(), 0);
  // Not deleted under the caller's feet: closed, and harmless to use.
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(connection->SendBuf("x", 1), 0);
  EXPECT_EQ(connection->LocalPort(), -1);
  SpinFor(10);
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ServerSocket, ErrorHandlerThatClearsTheCodeStopsTheThrow) {
  server.OnClientError = [&](TObject*, TCustomWinSocket*, TErrorEvent, int& code) {
    log.push_back("error");
    code = 0;
  };
  PeerConnection peer = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  log.clear();
  peer.Reset();
  // With the code cleared, the failed send returns 0 instead of throwing. The connection is closed
  // and its disconnect event fired all the same.
  EXPECT_EQ(server.Connections(0)->SendBuf("x", 1), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_EQ(server.ActiveConnections(), 0);
}

TEST_F(ServerSocket, ConnectionClosingInsideItsOwnEventOutlivesThatEvent) {
  // The read handler runs a nested event loop (as a message box would) in which the peer's
  // close arrives and the connection goes; the handler still holds it afterwards.
  PeerConnection peer = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  bool checked = false;
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    log.push_back("read " + TakeAll(socket));
    peer.Close();
    // The connection leaves the server's list while its read event is still on the stack. The
    // object may be deleted only after that event has returned; otherwise the calls below would
    // touch freed memory.
    EXPECT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
    SpinFor(10);
    EXPECT_FALSE(socket->Connected());
    EXPECT_EQ(socket->ReceiveLength(), 0);
    EXPECT_EQ(socket->SendBuf("x", 1), 0);
    EXPECT_EQ(socket->LocalAddress(), "");
    checked = true;
  };
  peer.Send("bye");
  ASSERT_TRUE(WaitUntil([&] { return checked; }));
  SpinFor(10);
  // "disconnect" is logged once, from the nested loop, and comes after "read bye" because the
  // handler logs its bytes before it lets the peer close.
  EXPECT_EQ(log, (std::vector<std::string>{"listen(active)", "connect", "read bye", "disconnect"}));
}

TEST_F(ServerSocket, DestroyingTheComponentClosesEverythingWithoutEvents) {
  std::vector<std::string> events;
  // Outlives the inner block, so the close caused by the server's destructor can be observed from
  // the other end.
  PeerConnection peer;
  {
    TServerSocket other;
    other.OnClientConnect = [&](TObject*, TCustomWinSocket*) { events.push_back("connect"); };
    other.OnClientDisconnect = [&](TObject*, TCustomWinSocket*) { events.push_back("disconnect"); };
    other.SetPort(0);
    other.SetActive(true);
    peer = PeerConnection::ConnectTo(other.Socket()->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return other.ActiveConnections() == 1; }));
  }
  EXPECT_TRUE(peer.WaitForClose());
  SpinFor(10);
  EXPECT_EQ(events, std::vector<std::string>{"connect"});
}

TEST_F(ServerSocket, NoDescriptorLeaksOverAThousandConnections) {
  TClientSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(port);
  // The baseline is taken while the client is idle and the listener is open. Each round opens a
  // descriptor at both ends, so a leak of even one per round would raise the count by 1000.
  const int before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    client.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return client.Active() && server.ActiveConnections() == 1; }));
    client.SetActive(false);
    // Waits for the server's side to go as well. Otherwise the next round could find the old
    // connection still counted and take it for the new one.
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
  }
  SpinFor(10);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ServerSocket, OutOfDescriptorsPausesAcceptingAndRecovers) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Must come before the limit is lowered, since the peer's own socket needs a descriptor too.
  PeerConnection peer = PeerConnection::ConnectTo(port);  // waits in the backlog
  ReadinessCounter activations(server.Socket()->SocketHandle());

  // No descriptor is free below the limit: every accept fails with EMFILE.
  const int lowest_free = dup(0);
  // dup returns the lowest free number, so all the numbers below it are in use. If it is 12, a
  // limit of 12 permits 0 to 11, and nothing more can be opened.
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  // Copies the hard limit unchanged and lowers only the soft one, which is what allows the process
  // to raise it again afterwards.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  SpinFor(300);
  // The limit applies to the whole process, so it is restored before the checks, which might need
  // descriptors themselves.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(server.ActiveConnections(), 0);
  EXPECT_GE(activations.count(), 1);
  EXPECT_LT(activations.count(), 20);  // a retry now and then, not a loop at full speed
  // Nobody connects anew: the peer still waiting in the backlog must be picked up by the server's
  // own retry.
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  EXPECT_TRUE(recorder.records().empty());
}

}  // namespace
