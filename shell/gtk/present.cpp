#include "shell/present.h"

#include "shell/gtk/app_impl.h"
#include "shell/gtk/native.h"

namespace mx::shell {

void present_window(const App& app, std::string_view label, const std::string& activation_token) {
  gtk::post_to_ui([app, label = std::string(label), activation_token] {
    GtkWindow* window = gtk::native_window(app, label);
    if (!window)
      return;
    gtk_window_deiconify(window);
    // On a shown window the startup id presents it with the later start's time,
    // which focus-stealing prevention accepts.
    if (!activation_token.empty())
      gtk_window_set_startup_id(window, activation_token.c_str());
    gtk_window_present(window);
  });
}

} // namespace mx::shell
