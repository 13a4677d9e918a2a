// A child process of a test program that does some of the program's work
// itself: forked natively (the work runs in the fork), started again on
// Windows with a request in an environment variable and a gtest filter
// naming the test that does the work there.
#ifndef KDX_TESTS_CHILD_PROCESS_H_
#define KDX_TESTS_CHILD_PROCESS_H_

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kdx {

class ChildProcess {
 public:
  // Natively `work(request)` runs in the fork, whose exit code it gives.
  // On Windows `variable` holds the request for the test `filter` names.
  template <typename Work>
  bool Run(const char* variable, const char* filter, const std::string& request, Work work) {
#ifdef _WIN32
    (void)work;
    ::SetEnvironmentVariableA(variable, request.c_str());
    char exe[MAX_PATH];
    ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string cmd = std::string("\"") + exe + "\" --gtest_filter=" + filter;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    bool ok = ::CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &pi_) != 0;
    ::SetEnvironmentVariableA(variable, nullptr);
    return ok;
#else
    (void)variable;
    (void)filter;
    pid_ = fork();
    if (pid_ == 0) _exit(work(request));
    return pid_ > 0;
#endif
  }
  void Kill() {
#ifdef _WIN32
    ::TerminateProcess(pi_.hProcess, 9);
#else
    ::kill(pid_, SIGKILL);
#endif
    Wait();
  }
  // Its exit code (128 + the signal natively when a signal ended it).
  int Wait() {
#ifdef _WIN32
    ::WaitForSingleObject(pi_.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    ::CloseHandle(pi_.hProcess);
    ::CloseHandle(pi_.hThread);
    return static_cast<int>(code);
#else
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  }

 private:
#ifdef _WIN32
  PROCESS_INFORMATION pi_ = {};
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace kdx

#endif  // KDX_TESTS_CHILD_PROCESS_H_
