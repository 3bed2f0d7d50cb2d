// How a run learns that it is to end, as both programs' mains use it: the
// ending signals, the wait observer, and the HTTP client's waits without a
// screen (the console's case). Each signal case runs in a child process, as a
// signal handler and a re-raised signal are the process's for good.
#include "platform/windows/run_ending.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "platform/inet/inet_errors.h"
#include "tests/support/inet_testing.h"
#include "tests/support/run_ending_testing.h"
#include "platform/inet/internet.h"
#include "platform/windows/last_error.h"

namespace {

// Runs `body` in a child process; its raw wait status.
int StatusOfChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::string Described(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(RunEnding, EachEndingSignalEndsTheWaitsAndThenTheProcessByTheSameSignal) {
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    const int status = StatusOfChild([number] {
      if (!tarvik::InstallEndingSignals()) return 10;
      if (tarvik::EndRequested()) return 11;
      // The handler only records the signal: the process goes on.
      raise(number);
      if (!tarvik::EndRequested()) return 12;
      if (tarvik::EndSignal() != number) return 13;
      if (tarvik::KeepWaiting()) return 14;
      tarvik::FinishAsSignalled();
      return 15;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << Described(status);
  }
}

TEST(RunEnding, AnEndWithoutASignalIsACloseAndTheProcessEndsAsUsual) {
  const int status = StatusOfChild([] {
    if (!tarvik::InstallEndingSignals()) return 10;
    tarvik::RequestEnd(0);
    // The first request is the one that counts.
    tarvik::RequestEnd(SIGTERM);
    if (!tarvik::EndRequested() || tarvik::EndSignal() != 0) return 11;
    tarvik::FinishAsSignalled();
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Described(status);
}

class CountingObserver : public tarvik::WaitObserver {
 public:
  void WhileWaiting() override { ++calls; }
  int calls = 0;
};

TEST(RunEnding, KeepWaitingRunsTheObserverUntilTheRunIsToEnd) {
  CountingObserver observer;
  tarvik::SetWaitObserver(&observer);
  EXPECT_TRUE(tarvik::WaitsInSlices());
  EXPECT_TRUE(tarvik::KeepWaiting());
  EXPECT_TRUE(tarvik::KeepWaiting());
  EXPECT_EQ(observer.calls, 2);
  tarvik::RequestEnd(0);
  EXPECT_FALSE(tarvik::KeepWaiting());
  EXPECT_EQ(observer.calls, 2) << "nothing is drawn once the run is to end";
  tarvik::ResetEndForTesting();
  tarvik::SetWaitObserver(nullptr);
  EXPECT_FALSE(tarvik::EndRequested());
}

TEST(RunEnding, ASignalDuringAStalledRequestWithoutAScreenCancelsItAtOnce) {
  // A loopback server that takes the connection and never answers.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const INTERNET_PORT port = ntohs(address.sin_port);

  const int status = StatusOfChild([port] {
    if (!tarvik::InstallEndingSignals()) return 10;
    // Only the signal can end this wait within the test's time.
    tarvik::inet::SetTimeoutsForTesting(std::chrono::milliseconds(60000), std::chrono::milliseconds(60000));
    // SIGTERM arrives while the request waits for the reply's head.
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGTERM;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return 11;
    itimerspec when{};
    when.it_value.tv_nsec = 300'000'000;
    if (timer_settime(timer, 0, &when, nullptr) != 0) return 12;

    HINTERNET session = InternetOpenW(u"RunEndingTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectW(session, u"127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestW(connection, u"GET", u"/stalls", nullptr, nullptr, nullptr, 0, 0);
    if (HttpSendRequestW(request, nullptr, 0, nullptr, 0)) return 13;
    if (GetLastError() != ERROR_INTERNET_OPERATION_CANCELLED) return 14;
    // A later call fails at once, without going to the server.
    HINTERNET next = HttpOpenRequestW(connection, u"GET", u"/next", nullptr, nullptr, nullptr, 0, 0);
    if (HttpSendRequestW(next, nullptr, 0, nullptr, 0) || GetLastError() != ERROR_INTERNET_OPERATION_CANCELLED) {
      return 15;
    }
    InternetCloseHandle(next);
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
    tarvik::FinishAsSignalled();
    return 16;
  });
  close(listener);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Described(status);
}

}  // namespace
