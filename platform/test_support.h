// Helpers for the platform tests: a scratch directory, a file made with
// text, and a forked helper process that does something, reports ready, and
// stays until killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace plat::test {

// A fresh directory under the system temp dir, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zint-plat-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl + "/";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Creates (or empties) path with text.
inline bool MakeFile(const std::string& path, std::string_view text) {
  File f;
  return OpenFile(path, Access::Write, Share::ShareAll, Disposition::CreateAlways, f) ==
             FileError::Ok &&
         f.Write(text);
}

// Runs setup in a forked child. setup returns true when it did its part; the
// child then writes one byte (1 ok, 0 failed) and waits to be killed.
class HelperProcess {
 public:
  explicit HelperProcess(const std::function<bool()>& setup) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      char ok = setup() ? 1 : 0;
      (void)!write(fds[1], &ok, 1);
      for (;;) pause();
    }
    close(fds[1]);
    char ok = 0;
    ready_ = pid_ > 0 && read(fds[0], &ok, 1) == 1 && ok == 1;
    close(fds[0]);
  }
  ~HelperProcess() { Kill(); }
  bool ready() const { return ready_; }
  // SIGKILL, as a crash would end it, and reap.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs body in a forked child and returns its exit status (-1 if signalled).
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plat::test
