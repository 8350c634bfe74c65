// The socket components' figures over loopback: what one read event costs (a terminal's
// ten-byte frame, taken by the handler), and how fast a stream goes each way.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <string>
#include <vector>

#include "connections/socket_components.h"
#include "platform/application.h"

namespace {

constexpr std::size_t kStreamBytes = 20u << 20;

// Starts the server on a free port and connects a plain, non-blocking peer to it; returns the
// peer's descriptor once the server has accepted it, or -1.
int ListenAndConnectPeer(TServerSocket& server) {
  server.SetPort(0);
  server.SetActive(true);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Socket()->LocalPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (server.ActiveConnections() == 0) QCoreApplication::processEvents();
  return fd;
}

// Time per read event: the peer sends a ten-byte frame, the handler takes it.
void BM_ReadEvent(benchmark::State& state) {
  TServerSocket server;
  long frames = 0;
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    char buf[64];
    while (socket->ReceiveLength() >= 10) {
      socket->ReceiveBuf(buf, 10);
      ++frames;
    }
  };
  const int fd = ListenAndConnectPeer(server);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};
  for (auto _ : state) {
    const long before = frames;
    if (::send(fd, frame, sizeof frame, 0) != sizeof frame) state.SkipWithError("send failed");
    while (frames == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}
BENCHMARK(BM_ReadEvent)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// 20 MiB from the peer into a server connection whose handler takes everything.
void BM_ReceiveStream(benchmark::State& state) {
  TServerSocket server;
  std::size_t received = 0;
  std::vector<char> sink(1u << 20);
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    while (socket->ReceiveLength() > 0)
      received +=
          static_cast<std::size_t>(socket->ReceiveBuf(sink.data(), static_cast<int>(sink.size())));
  };
  const int fd = ListenAndConnectPeer(server);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string block(64u << 10, 'x');
  for (auto _ : state) {
    received = 0;
    std::size_t sent = 0;
    while (received < kStreamBytes) {
      while (sent < kStreamBytes) {
        const ssize_t n = ::send(fd, block.data(), std::min(block.size(), kStreamBytes - sent), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      QCoreApplication::processEvents();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  ::close(fd);
}
BENCHMARK(BM_ReceiveStream)->Unit(benchmark::kMillisecond);

// 20 MiB handed to SendBuf of a client connection in 4 KiB pieces, read by the peer.
void BM_SendStream(benchmark::State& state) {
  TServerSocket server;
  const int fd = ListenAndConnectPeer(server);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  TCustomWinSocket* connection = server.Connections(0);
  const std::string piece(4096, 'y');
  std::vector<char> sink(1u << 20);
  for (auto _ : state) {
    std::size_t handed = 0, arrived = 0;
    while (arrived < kStreamBytes) {
      while (handed < kStreamBytes && connection->QueuedOutput() < (1u << 20)) {
        connection->SendBuf(piece.data(), static_cast<int>(piece.size()));
        handed += piece.size();
      }
      for (;;) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        arrived += static_cast<std::size_t>(n);
      }
      QCoreApplication::processEvents();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  ::close(fd);
}
BENCHMARK(BM_SendStream)->Unit(benchmark::kMillisecond);

}  // namespace
