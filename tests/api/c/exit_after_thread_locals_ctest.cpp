/*
** A C++ client that returns from main with a module running, as the C
** programs of exit_with_live_modules_ctest.c do, but whose main thread holds
** a thread-local object made before its first call on a handle. That object
** is destroyed after the library's own thread-local objects, and its
** destructor registers a function with atexit: a function registered at
** that moment runs before every one registered earlier, as the destructor
** of a static that a module's thread makes while main ends would. By the
** time it runs, the live sessions must be ended: the module's thread gone
** and every call refused because the process is ending. Were they ended
** only by a function registered as main's thread-local objects go, such a
** static would be destroyed first, under the module's thread still using it.
** The first argument is the build folder, where the server's program is.
*/
#include "ctest_support.h"
#include "oxAPI.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

OXConnectionHandle shared = nullptr;
uint64_t module = 0;

// Threads of this process, the calling one included.
int threadsOfThisProcess() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

void checkTheSessionsEnded() {
  int64_t finished = 0;
  char error[512] = "";
  const OXResult_enum code = oxAPIModFinished(shared, module, &finished);
  oxAPIGetLastError(shared, error, sizeof error);
  const int threads = threadsOfThisProcess();
  std::printf("a function registered after the library's guard: 0x%X (%s), %d thread(s) left\n",
              static_cast<unsigned>(code), error, threads);
  std::fflush(stdout);
  if (code != OX_ERROR_CONNECTION || std::strstr(error, "The process is ending") == nullptr) _exit(30);
  if (threads != 1) _exit(31);
  // The child's own status says the check did not run; this one says it passed.
  _exit(0);
}

// The status of a child whose check never ran.
constexpr int kCheckNeverRan = 40;

struct RegistersAtItsEnd {
  ~RegistersAtItsEnd() { std::atexit(&checkTheSessionsEnded); }
};

int child(uint16_t port) {
  // Made before the library's thread-local objects, so destroyed after them.
  static thread_local RegistersAtItsEnd late;
  (void)&late;
  // A child that does not end is a failure too.
  alarm(100);
  if (oxAPIInit(&shared) != OX_SUCCESS) return 2;
  if (oxAPIConnectEx(shared, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) != OX_SUCCESS) return 3;
  if (oxAPIModCreate(shared, &module, "dataAcquisitionModule") != OX_SUCCESS) return 4;
  oxAPIModSetString(shared, module, "device", "dev8000");
  oxAPIModSetIntegerData(shared, module, "endless", 1);
  oxAPIModSubscribe(shared, module, "/dev8000/demods/0/sample.r");
  if (oxAPIModExecute(shared, module) != OX_SUCCESS) return 5;
  return kCheckNeverRan;
}

}  // namespace

int main(int argc, char** argv) {
  char program[4096], self[4096];
  char* args[] = {nullptr, nullptr};
  uint16_t port = 0;
  int status = 0;

  if (argc == 3 && std::strcmp(argv[1], "child") == 0)
    return child(static_cast<uint16_t>(std::atoi(argv[2])));
  if (argc < 2) {
    std::printf("no build folder given: nothing to test\n");
    return 0;
  }
  if (!findPrograms(argv[1], self, sizeof self, program, sizeof program)) return 1;
  args[0] = program;
  const pid_t peer = startPeer(program, args, &port);
  if (peer < 0) {
    std::fprintf(stderr, "could not start the simulated server %s\n", program);
    return 1;
  }
  char portText[16];
  std::snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
  char* childArgs[] = {self, const_cast<char*>("child"), portText, nullptr};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(self, childArgs);
    _exit(127);
  }
  CHECK(pid > 0 && waitpid(pid, &status, 0) == pid);
  if (WIFSIGNALED(status)) std::fprintf(stderr, "the child ended by signal %d\n", WTERMSIG(status));
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  kill(peer, SIGTERM);
  waitpid(peer, &status, 0);
  std::printf("%d of %d checks passed\n", checks - failures, checks);
  return failures == 0 ? 0 : 1;
}
