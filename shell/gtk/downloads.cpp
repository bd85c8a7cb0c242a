#include "shell/gtk/downloads.h"

#include "platform/desktop.h"
#include "shell/download_name.h"
#include "shell/download_strip.h"
#include "shell/gtk/close_guard.h"
#include "shell/gtk/native.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace mx::shell::gtk {

namespace {

// A page can start downloads faster than anyone answers dialogs: one dialog at a
// time, a few waiting, the rest refused.
constexpr std::size_t kMaxWaiting = 8;

struct Downloads;

// One download from its start to its end; owned by the download object.
struct Transfer {
  Downloads* owner = nullptr;
  std::string target;   // the file the user chose
  std::string temp;     // where the engine writes; ours alone
  bool replace = false; // the user confirmed replacing `target`
  bool refused = false; // cancelled by us or in the dialog: no message
  bool failed = false;
  DownloadRow row; // what the strip says of it once the user chose a file
};

struct Downloads {
  GtkWidget *strip = nullptr, *label, *bar, *open, *dismiss;   // strip null: the window is gone
  GtkWidget* question = nullptr;                               // the close's question, while open
  GtkFileChooserNative* dialog = nullptr;                      // the open save dialog
  WebKitDownload* asking = nullptr;                            // its download
  std::deque<std::pair<WebKitDownload*, std::string>> waiting; // refs held
  std::vector<WebKitDownload*> listed; // the strip's, in start order; refs held
  std::string last_done;               // the file whose folder the strip opens
  guint timer = 0;                     // the next progress to show
  DownloadTexts texts;
};

Transfer* transfer_of(WebKitDownload* download) {
  return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), "mx-transfer"));
}

std::vector<DownloadRow> rows_of(const Downloads& d) {
  std::vector<DownloadRow> rows;
  for (WebKitDownload* download : d.listed) {
    rows.push_back(transfer_of(download)->row);
    rows.back().received = webkit_download_get_received_data_length(download);
    if (WebKitURIResponse* response = webkit_download_get_response(download))
      rows.back().total = webkit_uri_response_get_content_length(response);
  }
  return rows;
}

void refresh(Downloads& d) {
  const auto rows = rows_of(d);
  if (!d.strip || rows.empty()) {
    if (d.strip)
      gtk_widget_hide(d.strip);
    return;
  }
  const DownloadStrip shown = download_strip(rows, d.texts);
  gtk_label_set_text(GTK_LABEL(d.label), shown.text.c_str());
  if (shown.fraction < 0)
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(d.bar));
  else
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(d.bar), shown.fraction);
  static constexpr const char* kLooks[] = {"mx-running", "mx-done", "mx-failed"};
  gtk_widget_set_name(d.bar, kLooks[static_cast<int>(shown.state)]);
  gtk_widget_set_visible(d.open, shown.open_folder);
  gtk_widget_set_visible(d.dismiss, shown.state != DownloadState::Running);
  gtk_widget_show(d.strip);
}

void clear_strip(Downloads& d) {
  for (WebKitDownload* download : d.listed)
    g_object_unref(download);
  d.listed.clear();
  refresh(d);
}

// A download the user chose a file for joins the strip; one that starts after
// all others ended begins it anew.
void list(Downloads& d, WebKitDownload* download) {
  if (running_downloads(rows_of(d)) == 0)
    clear_strip(d);
  d.listed.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  refresh(d);
}

void cancel(WebKitDownload* download) {
  Transfer* t = transfer_of(download);
  t->refused = t->failed = true;
  t->row.state = DownloadState::Failed;
  t->row.reason = t->owner->texts.cancelled;
  webkit_download_cancel(download);
  // Ours and the engine's file beside it go now: the program may end before the
  // engine says it stopped.
  if (!t->temp.empty()) {
    g_unlink(t->temp.c_str());
    g_unlink((t->temp + ".wkdownload").c_str());
  }
  t->temp.clear();
}

// The save dialog, the downloads waiting for it and those running: all cancelled.
void cancel_all(Downloads& d) {
  if (d.dialog) {
    g_signal_handlers_disconnect_matched(d.dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         d.asking);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(d.dialog)); // and its "replace?" question
    g_object_unref(d.dialog);
    d.waiting.emplace_front(d.asking, "");
    d.dialog = nullptr;
    d.asking = nullptr;
  }
  for (auto& [download, name] : d.waiting) {
    cancel(download);
    g_object_unref(download);
  }
  d.waiting.clear();
  for (WebKitDownload* download : d.listed)
    if (transfer_of(download)->row.state == DownloadState::Running)
      cancel(download);
  refresh(d);
}

void on_question(GtkDialog* box, gint response, gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  d.question = nullptr;
  gtk_widget_destroy(GTK_WIDGET(box));
  if (response == GTK_RESPONSE_ACCEPT && main_window()) {
    cancel_all(d);
    close_as_user(main_window());
  }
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
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    t->target = chosen ? chosen : "";
    g_free(chosen);
  }
  // A download that failed while the dialog was open gets no file.
  if (!t->target.empty() && !t->failed) {
    // The dialog asked before it accepted a name that exists.
    t->replace = g_file_test(t->target.c_str(), G_FILE_TEST_EXISTS);
    t->temp = make_temp_beside(t->target);
    if (t->temp.empty()) {
      t->row.state = DownloadState::Failed;
      t->row.reason = d.texts.no_temp + g_strerror(errno);
    }
  }
  if (!t->target.empty()) {
    t->row.name = display_name(t->target);
    list(d, download);
  }
  if (t->temp.empty()) {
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
  d.dialog = nullptr;
  d.asking = nullptr;
  g_object_unref(download);
  ask_next(d);
}

void show_dialog(Downloads& d, WebKitDownload* download, const std::string& suggested) {
  d.asking = download;
  GtkFileChooserNative* dialog = d.dialog = gtk_file_chooser_native_new(
      d.texts.save_title.c_str(), main_window(), GTK_FILE_CHOOSER_ACTION_SAVE, d.texts.save.c_str(),
      d.texts.cancel.c_str());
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
  d.waiting.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)), suggested ? suggested : "");
  ask_next(d);
  return TRUE; // answered once the user has chosen
}

gboolean on_progress_due(gpointer data) {
  auto& d = *static_cast<Downloads*>(data);
  d.timer = 0;
  refresh(d);
  return G_SOURCE_REMOVE;
}

void on_received(WebKitDownload* download, guint64, gpointer) {
  // A few times a second is enough to follow.
  if (Downloads& d = *transfer_of(download)->owner; d.strip && !d.timer)
    d.timer = g_timeout_add(200, on_progress_due, &d);
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Transfer* t = transfer_of(download);
  t->failed = true;
  // Only the file we made for it; the user's target was never touched.
  if (!t->temp.empty())
    g_unlink(t->temp.c_str());
  if (t->refused)
    return;
  t->row.state = DownloadState::Failed;
  t->row.reason = error ? error->message : t->owner->texts.unknown;
  refresh(*t->owner);
}

void on_finished(WebKitDownload* download, gpointer) {
  Transfer* t = transfer_of(download);
  if (t->failed || t->temp.empty())
    return;
  if (const int err = move_into_place(*t); err != 0) {
    t->row.state = DownloadState::Failed;
    const DownloadTexts& say = t->owner->texts;
    t->row.reason = say.not_moved + "（" + g_strerror(err) + "），" + say.kept_in + t->temp;
  } else {
    t->row.state = DownloadState::Done;
    t->owner->last_done = t->target;
  }
  refresh(*t->owner);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* t = new Transfer;
  t->owner = static_cast<Downloads*>(data);
  g_object_set_data_full(G_OBJECT(download), "mx-transfer", t,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received), nullptr);
}

// The strip's look: the window's dark grey, a thin bar along the bottom edge,
// blue while running, green when done, red on a failure.
constexpr char kStripCss[] = R"(#mx-downloads { border-top: 1px solid #4a4a4a; }
#mx-downloads trough, #mx-downloads progress { min-height: 4px; border: none; border-radius: 0;
  background-image: none; background-color: #262626; }
#mx-running progress { background-color: #3584e4; } #mx-done progress { background-color: #2ec27e; }
#mx-failed progress { background-color: #e01b24; })";

GtkWidget* make_strip(Downloads& d) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStripCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  d.strip = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(d.strip, "mx-downloads");
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  g_object_set(row, "margin-start", 12, "margin-end", 6, "margin-top", 4, "margin-bottom", 4,
               nullptr);
  d.label = gtk_label_new(nullptr);
  g_object_set(d.label, "ellipsize", PANGO_ELLIPSIZE_END, "xalign", 0.0f, "hexpand", TRUE, nullptr);
  d.open = gtk_button_new_with_mnemonic(d.texts.open_folder.c_str());
  d.dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(d.dismiss), GTK_RELIEF_NONE);
  for (GtkWidget* w : {d.label, d.open, d.dismiss})
    gtk_box_pack_start(GTK_BOX(row), w, FALSE, TRUE, 0);
  d.bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(d.strip), row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(d.strip), d.bar, FALSE, FALSE, 0);
  gtk_widget_show_all(d.strip);
  gtk_widget_set_no_show_all(d.strip, TRUE);
  gtk_widget_hide(d.strip);
  g_signal_connect_swapped(d.open, "clicked", G_CALLBACK(+[](Downloads* d) {
                             if (auto shown = platform::reveal_in_folder(d->last_done); !shown)
                               gtk_label_set_text(
                                   GTK_LABEL(d->label),
                                   (d->texts.not_opened + shown.error().text).c_str());
                           }),
                           &d);
  g_signal_connect_swapped(d.dismiss, "clicked", G_CALLBACK(clear_strip), &d);
  // The window goes: what runs or waits is cancelled, what it wrote removed.
  g_signal_connect_swapped(d.strip, "destroy", G_CALLBACK(+[](Downloads* d) {
                             d->strip = d->question = nullptr;
                             if (d->timer)
                               g_source_remove(d->timer);
                             cancel_all(*d);
                           }),
                           &d);
  return d.strip;
}

} // namespace

GtkWidget* handle_downloads(WebKitWebContext* context, GtkWidget* view,
                            const DownloadTexts& texts) {
  auto* d = new Downloads;
  d->texts = texts;
  g_object_set_data_full(G_OBJECT(context), "mx-downloads", d,
                         [](gpointer p) { delete static_cast<Downloads*>(p); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), d);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), make_strip(*d), FALSE, FALSE, 0);
  gtk_widget_show(box);
  return box;
}

bool downloads_let_close(WebKitWebContext* context) {
  auto* d = static_cast<Downloads*>(g_object_get_data(G_OBJECT(context), "mx-downloads"));
  if (!d || d->question)
    return !d; // asked already: the answer decides
  const std::size_t running = running_downloads(rows_of(*d));
  if (running == 0) {
    cancel_all(*d);
    return true;
  }
  const DownloadTexts& say = d->texts;
  d->question = gtk_message_dialog_new(
      main_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      (say.close_has + std::to_string(running) + say.close_running).c_str());
  gtk_window_set_title(GTK_WINDOW(d->question), say.close_title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d->question), say.keep.c_str(), GTK_RESPONSE_CANCEL,
                         say.cancel_close.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d->question), GTK_RESPONSE_CANCEL);
  g_signal_connect(d->question, "response", G_CALLBACK(on_question), d);
  gtk_widget_show(d->question);
  return false;
}

} // namespace mx::shell::gtk
