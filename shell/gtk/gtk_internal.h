// What the GTK engine's sources share.
#pragma once

#include "shell/engine.h"
#include "shell/gtk/native.h"

#include <functional>
#include <memory>
#include <thread>

namespace mx::shell::gtk {

// Queues `fn` on the UI thread's main context; never waits for it.
void post_to_ui(std::function<void()> fn);

// Shares `object` with other threads; whichever thread lets go of it last, it is
// deleted on the UI thread: at once there, else from the main loop. For objects
// that hold the engine's references. Call on the UI thread.
template <class T> std::shared_ptr<T> ui_owned(std::unique_ptr<T> object) {
  return std::shared_ptr<T>(object.release(), [ui = std::this_thread::get_id()](T* p) {
    if (std::this_thread::get_id() == ui)
      delete p;
    else
      post_to_ui([p] { delete p; });
  });
}

// The page-to-host channel of one view (channel.cpp): calls reach `events`.
void install_page_channel(WebKitWebView* view, WebKitUserContentManager* content,
                          EngineEvents& events);

} // namespace mx::shell::gtk
