/*
 * Registers the bridge operations that control and query the main window. Handlers look the window
 * up through need() when they are called, not when they are registered, so a call that finds the
 * pointer null throws BridgeError. Most operations are small lambdas whose returned Json is passed
 * to the reply by one shared wrapper. The three host commands go through handle_host_command
 * instead, and its result becomes either a null reply or a BridgeError.
 */
#include "window_service.h"

#include "app_identity.h"

namespace pinwhirl {

namespace {
MainWindow& need(MainWindow* w) {
  if (!w) throw BridgeError("the window is not open");
  return *w;
}
}  // namespace

// The handlers keep a reference to the caller's pointer variable, so that variable must outlive
// the registered handlers.
void register_window_service(BridgeDispatcher& bridge, MainWindow*& window) {
  // MainWindow* is taken by reference: the window is created after the services exist.
  auto simple = [&bridge, &window](const char* op, auto action) {
    // action is captured by value because the parameter is gone when the handler runs; window is
    // captured by reference so that each call sees the current pointer.
    bridge.add(op, [&window, action](const Json&, const ReplyPtr& r) { r->resolve(action(need(window))); });
  };
  simple("window.minimize", [](MainWindow& w) {
    w.minimize();
    return Json();
  });
  simple("window.maximize", [](MainWindow& w) {
    w.maximize();
    return Json();
  });
  simple("window.unmaximize", [](MainWindow& w) {
    w.unmaximize();
    return Json();
  });
  simple("window.close", [](MainWindow& w) {
    w.post_close_request();
    return Json();
  });
  simple("window.start_dragging", [](MainWindow& w) {
    w.start_dragging();
    return Json();
  });
  simple("window.is_maximized", [](MainWindow& w) {
    std::string err;
    // An empty result means the state could not be read; err then holds the text for the caller.
    const auto m = w.is_maximized(err);
    if (!m) throw BridgeError(err);
    return Json(*m);
  });
  simple("window.is_minimized", [](MainWindow& w) { return Json(w.is_minimized()); });
  simple("window.is_fullscreen", [](MainWindow& w) { return Json(w.is_fullscreen()); });
  // GTK returns gboolean, which is an int; comparing it with FALSE gives a bool, so the page
  // receives true or false and not a number.
  simple("window.is_visible",
         [](MainWindow& w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w.window())) != FALSE); });
  simple("window.is_focused", [](MainWindow& w) { return Json(gtk_window_is_active(w.window()) != FALSE); });
  simple("window.is_decorated",
         [](MainWindow& w) { return Json(gtk_window_get_decorated(w.window()) != FALSE); });
  simple("window.title", [](MainWindow& w) { return Json(gtk_window_get_title(w.window())); });
  simple("window.inner_size", [](MainWindow& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window(), &width, &height);
    return Json{{"width", width}, {"height", height}};
  });
  simple("window.outer_position", [](MainWindow& w) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window(), &x, &y);
    return Json{{"x", x}, {"y", y}};
  });

  simple("window_state.filename", [](MainWindow&) { return Json(kWindowStateFileName); });
  simple("window_state.save", [](MainWindow& w) {
    const std::string err = w.save_state();
    if (!err.empty()) throw BridgeError(err);
    return Json();
  });
  simple("window_state.restore", [](MainWindow& w) {
    w.restore_state();
    return Json();
  });

  for (const char* command : {"window_minimize", "window_toggle_maximize", "window_close"}) {
    // Capturing the bare pointer is enough for command, as it points to a string literal that
    // outlives the loop.
    bridge.add(command, [&window, command](const Json&, const ReplyPtr& r) {
      const CommandResult result = handle_host_command(command, need(window));
      if (!result.handled) throw BridgeError(std::string("unknown command: ") + command);
      if (!result.error.empty()) throw BridgeError(result.error);
      r->resolve(nullptr);
    });
  }
}

}  // namespace pinwhirl
