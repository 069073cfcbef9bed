// The shipped tool itself, as `printf x | kqllm` runs it: this system has no
// on-device model, so it answers the unavailable case at once and leaves its
// standard input unread (the byte written into the pipe is still there after
// it exits).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

extern char** environ;

namespace {

std::string leer_hasta_el_final(int fd) {
  std::string t;
  char b[4096];
  for (ssize_t n; (n = ::read(fd, b, sizeof b)) != 0;) {
    if (n < 0) break;
    t.append(b, static_cast<std::size_t>(n));
  }
  return t;
}

TEST(HerramientaKqllm, PrintfXAnswersTheUnavailableCaseWithoutReadingStdin) {
  int entrada[2], salida[2], errores[2];
  ASSERT_EQ(::pipe(entrada), 0);
  ASSERT_EQ(::pipe(salida), 0);
  ASSERT_EQ(::pipe(errores), 0);
  ASSERT_EQ(::write(entrada[1], "x", 1), 1);
  ::close(entrada[1]);  // as after `printf x |`: one byte, then the end

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, errores[1], 2);
  for (int fd : {salida[0], errores[0]}) posix_spawn_file_actions_addclose(&acciones, fd);
  std::string programa = KQLLM_BIN;
  char* argv[] = {programa.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, programa.c_str(), &acciones, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(salida[1]);
  ::close(errores[1]);

  const std::string out = leer_hasta_el_final(salida[0]);
  const std::string err = leer_hasta_el_final(errores[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 1);
  EXPECT_EQ(err, "kqllm: modelo no disponible: deviceNotEligible\n");
  EXPECT_EQ(out, "");
  // The child shared the pipe's read end: had it read its input, the byte
  // would be gone.
  ::fcntl(entrada[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(leer_hasta_el_final(entrada[0]), "x");
  for (int fd : {entrada[0], salida[0], errores[0]}) ::close(fd);
}

}  // namespace
