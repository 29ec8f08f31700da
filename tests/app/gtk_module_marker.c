/* A GTK module for the tests: once loaded, it appends the loading process's
 * id to "<this module's file>.loaded", so a test sees who loaded it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
void gtk_module_init(int* argc, char*** argv) {
  (void)argc; (void)argv;
  Dl_info info;
  if (dladdr((void*)gtk_module_init, &info) == 0 || info.dli_fname == NULL) return;
  char path[4096];
  snprintf(path, sizeof path, "%s.loaded", info.dli_fname);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  char line[64];
  int n = snprintf(line, sizeof line, "%d\n", (int)getpid());
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}
