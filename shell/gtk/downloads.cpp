#include "shell/gtk/downloads.h"

#include "shell/download_name.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace mx::shell::gtk {

namespace {

// A page can start downloads faster than anyone answers dialogs: one dialog at a
// time, a few waiting, the rest refused.
constexpr std::size_t kMaxWaiting = 8;

struct Downloads;

// One download from its start to its end; owned by the download object.
struct Transfer {
  Downloads* owner = nullptr;
  std::string suggested; // the page's name, for messages
  std::string target;    // the file the user chose
  std::string temp;      // where the engine writes; ours alone
  bool replace = false;  // the user confirmed replacing `target`
  bool refused = false;  // cancelled by us or in the dialog: no message
  bool failed = false;
};

struct Downloads {
  std::function<GtkWindow*()> parent;
  WebKitDownload* asking = nullptr;                            // the download whose dialog is open
  std::deque<std::pair<WebKitDownload*, std::string>> waiting; // refs held
};

Transfer* transfer_of(WebKitDownload* download) {
  return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), "mx-transfer"));
}

void tell_user(Downloads& d, const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(d.parent ? d.parent() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "下载失败");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

std::string display_name(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  gchar* shown = g_filename_display_name(base);
  std::string out = shown;
  g_free(shown);
  g_free(base);
  return out;
}

// An empty file of our own beside `target`, for the engine to write into, so the
// target is only ever replaced by a finished download.
std::string make_temp_beside(const std::string& target) {
  gchar* dir = g_path_get_dirname(target.c_str());
  gchar* base = g_path_get_basename(target.c_str());
  std::string pattern = std::string(dir) + "/." + base + ".XXXXXX.part";
  g_free(dir);
  g_free(base);
  const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return {};
  close(fd);
  return pattern;
}

// Moves the finished file into place; replaces what is there only when the user
// said so. Returns 0 or an errno value.
int move_into_place(const Transfer& t) {
  if (t.replace)
    return std::rename(t.temp.c_str(), t.target.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, t.temp.c_str(), AT_FDCWD, t.target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // A file system without that rename: a hard link never replaces either.
  if (link(t.temp.c_str(), t.target.c_str()) != 0)
    return errno;
  unlink(t.temp.c_str());
  return 0;
}

void ask_next(Downloads& d);

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  Transfer* t = transfer_of(download);
  Downloads& d = *t->owner;
  gchar* chosen = response == GTK_RESPONSE_ACCEPT
                      ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                      : nullptr;
  // A download that failed while the dialog was open gets no file.
  if (chosen && !t->failed) {
    t->target = chosen;
    g_free(chosen);
    // The dialog asked before it accepted a name that exists.
    t->replace = g_file_test(t->target.c_str(), G_FILE_TEST_EXISTS);
    t->temp = make_temp_beside(t->target);
  }
  if (t->temp.empty()) {
    if (!t->target.empty() && !t->failed)
      tell_user(d, "无法在所选文件夹中保存 " + display_name(t->target) + "：" + g_strerror(errno));
    t->refused = true;
    webkit_download_cancel(download);
  } else {
    gchar* uri = g_filename_to_uri(t->temp.c_str(), nullptr, nullptr);
    // The file is ours and empty: the engine may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  }
  g_object_unref(dialog);
  d.asking = nullptr;
  g_object_unref(download);
  ask_next(d);
}

void show_dialog(Downloads& d, WebKitDownload* download, const std::string& suggested) {
  d.asking = download;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("保存文件", d.parent ? d.parent() : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "保存(_S)", "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const auto folder = download_start_folder(downloads ? downloads : "", g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, safe_download_name(suggested).c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void ask_next(Downloads& d) {
  if (d.asking || d.waiting.empty())
    return;
  auto [download, suggested] = d.waiting.front();
  d.waiting.pop_front();
  show_dialog(d, download, suggested);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  if (d.waiting.size() >= kMaxWaiting) {
    transfer_of(download)->refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  transfer_of(download)->suggested = suggested ? suggested : "";
  d.waiting.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)), suggested ? suggested : "");
  ask_next(d);
  return TRUE; // answered once the user has chosen
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Transfer* t = transfer_of(download);
  t->failed = true;
  // Only the file we made for it; the user's target was never touched.
  if (!t->temp.empty())
    g_unlink(t->temp.c_str());
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (!t->refused && !cancelled)
    tell_user(*t->owner, (t->target.empty() ? t->suggested : display_name(t->target)) +
                             " 下载失败：" + (error ? error->message : "原因不明"));
}

void on_finished(WebKitDownload* download, gpointer) {
  Transfer* t = transfer_of(download);
  if (t->failed || t->temp.empty())
    return;
  if (const int err = move_into_place(*t); err != 0) {
    tell_user(*t->owner, display_name(t->target) + " could not be saved (" + g_strerror(err) +
                             "); the download is kept as " + t->temp);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* t = new Transfer;
  t->owner = static_cast<Downloads*>(data);
  g_object_set_data_full(G_OBJECT(download), "mx-transfer", t,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace

void handle_downloads(WebKitWebContext* context, std::function<GtkWindow*()> parent) {
  auto* d = new Downloads{std::move(parent), nullptr, {}};
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), d,
      [](gpointer p, GClosure*) { delete static_cast<Downloads*>(p); }, GConnectFlags(0));
}

} // namespace mx::shell::gtk
