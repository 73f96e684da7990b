// Runs a recorder in a forked child and kills it with SIGKILL once it reports
// that its file is as wanted (one byte on the pipe it is given).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zorv::test {

// record(path, readyFd) never returns: it reports ready and waits to be killed.
using KilledRecorder = void (*)(const std::string& path, int readyFd);

inline ::testing::AssertionResult KillWhenReady(KilledRecorder record, const std::string& path) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return ::testing::AssertionFailure() << "no pipe";
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "no fork";
  if (child == 0) {
    close(pipeFds[0]);
    record(path, pipeFds[1]);
    _exit(99);
  }
  close(pipeFds[1]);
  char ready = 0;
  const ssize_t got = read(pipeFds[0], &ready, 1);
  close(pipeFds[0]);
  kill(child, SIGKILL);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no child to wait for";
  if (got != 1) return ::testing::AssertionFailure() << "the recorder ended early, status " << status;
  if (!WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the recorder was not killed";
  return ::testing::AssertionSuccess();
}

}  // namespace zorv::test
