// mini_downloader: the downloader-installer of the game platform's launcher.
// For now the entry sets up the main-thread task queue, runs the message loop until the start-up
// work asks it to end, and tears the queue down again.
#include "platform/message_loop.h"
#include "thread/main_thread_task.h"

int main() {
  InitMainThreadTasks();
  PostToMainThread([] { platform::PostQuitMessage(0); });
  const int exit_code = platform::RunMessageLoop();
  ShutdownMainThreadTasks();
  return exit_code;
}
