// Message boxes through SDL and the file browser through xdg-open. Neither may
// block start-up when there is no display: the box is only tried when the
// environment names one, and the opener runs detached.

#include "platform/desktop.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

void message_box(const char* title, const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

void desktop_open_folder(const char* path) {
  pid_t child;
  char opener[] = "xdg-open";
  char* argv[] = {opener, const_cast<char*>(path), nullptr};
  if (posix_spawnp(&child, opener, nullptr, nullptr, argv, environ) != 0) return;
  // xdg-open hands the folder to the browser and returns; reap it so no zombie stays.
  int status;
  waitpid(child, &status, 0);
}
