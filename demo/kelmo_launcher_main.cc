// Stand-in for the installed launcher ("KelmoLauncher.exe"). On start it records, in its own
// directory, the arguments it was given (launcher_cmdline.txt, one per line) and what it found
// in "tg.id" and "preference.ini" (launcher_state.txt); then it runs until it is terminated,
// showing a small window when a display is there. MD_STANDIN_MAX_SECONDS, when set, bounds its
// life (tests use it so nothing outlives them).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = static_cast<bool>(in);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// preference.ini may be UTF-16LE with a byte order mark; the report is UTF-8.
std::string AsUtf8(const std::string& bytes) {
  if (bytes.size() < 2 || bytes[0] != '\xff' || bytes[1] != '\xfe') return bytes;
  std::string out;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low =
          static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void WriteAtomically(const fs::path& path, const std::string& text) {
  const fs::path staging = path.string() + ".tmp";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ec;
  fs::rename(staging, path, ec);
}

gboolean Quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The window of the stand-in: what it is, its version, what it was started with.
void RunWindow(const std::string& text, long max_seconds, const sigset_t& ending) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "KelmoLauncher");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 180);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_container_set_border_width(GTK_CONTAINER(window), 16);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, Quit, nullptr);
  if (max_seconds > 0) g_timeout_add_seconds(static_cast<guint>(max_seconds), Quit, nullptr);
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);  // GLib handles them from here on
  gtk_widget_show_all(window);
  gtk_main();
}

}  // namespace

int main(int argc, char** argv) {
  // Block the ending signals first so that none is lost between the reports and the wait.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, nullptr);

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::current_path() : self.parent_path();

  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  WriteAtomically(dir / "launcher_cmdline.txt", args);

  bool have_tgid = false, have_preferences = false;
  std::string tgid = ReadWhole(dir / "tg.id", &have_tgid);
  tgid = tgid.substr(0, tgid.find_first_of("\r\n"));
  const std::string preferences = AsUtf8(ReadWhole(dir / "preference.ini", &have_preferences));
  WriteAtomically(
      dir / "launcher_state.txt",
      "pid=" + std::to_string(getpid()) + "\n" + "cwd=" + fs::current_path(ec).string() + "\n" +
          "tg.id=" + (have_tgid ? tgid : "(missing)") + "\n" +
          "preference.ini=" + (have_preferences ? "present" : "(missing)") + "\n" + preferences);

  long max_seconds = 0;
  if (const char* limit = getenv("MD_STANDIN_MAX_SECONDS"))
    max_seconds = std::strtol(limit, nullptr, 10);
  const char* display = getenv("DISPLAY");
  if (display && *display && gtk_init_check(nullptr, nullptr)) {
    std::string shown;
    for (int i = 1; i < argc; ++i) shown += std::string(i > 1 ? " " : "") + argv[i];
    RunWindow("KelmoLauncher (stand-in) " KELMO_LAUNCHER_VERSION "\n\nInstalled in " +
                  dir.string() + "\nArguments: " + shown +
                  "\nPromotion id: " + (have_tgid ? tgid : "none"),
              max_seconds, ending);
    // GTK keeps its process-wide allocations to the end; leave without running exit handlers
    // so that a leak-checking build does not turn them into a failure exit status.
    fflush(nullptr);
    _exit(0);
  }
  if (max_seconds > 0) {
    const timespec timeout{max_seconds, 0};
    sigtimedwait(&ending, nullptr, &timeout);
  } else {
    int received = 0;
    sigwait(&ending, &received);
  }
  return 0;
}
