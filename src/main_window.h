#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "app_context.h"
#include "bridge_dispatch.h"
#include "drawing_mode.h"
#include "host_commands.h"
#include "window_state.h"

namespace pinwhirl {

// The one application window: a GTK window holding the web view that shows the board,
// the asset scheme that feeds it, and the message channel of the host bridge.
class MainWindow : public WindowControl {
 public:
  MainWindow(GtkApplication* app, const AppContext& context, const BridgeDispatcher& bridge,
             WebKitWebContext* web_context, bool automation, DrawingMode drawing);
  ~MainWindow() override;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Bring the window forward: show, restore from minimised, focus.
  void present();
  // Deliver an event to the page's PinwhirlHost listeners.
  void emit_event(const std::string& name, const Json& payload);

  // WindowControl
  void minimize() override;
  std::optional<bool> is_maximized(std::string& error) override;
  void maximize() override;
  void unmaximize() override;
  void post_close_request() override;
  // A close the page itself asked for (it has already saved or asked the user).
  void close_now();

  bool is_minimized() const { return minimized_; }
  bool is_fullscreen() const { return fullscreen_; }
  void start_dragging();

  // Window state: the current record, saving it, and applying the stored one.
  WindowStateRecord capture_state() const;
  std::string save_state() const;
  void restore_state();
  std::string state_file() const;

 private:
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  void apply_state(const WindowStateRecord& s);
  void ask_page_before_closing();
  static void on_close_answer(GObject* view, GAsyncResult* result, gpointer self);
  void finish_close_inquiry(bool may_close);

  const AppContext& context_;
  const BridgeDispatcher& bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Last normal placement, kept while the window is maximised or full-screen.
  int normal_w_ = 0, normal_h_ = 0, normal_x_ = 0, normal_y_ = 0, prev_x_ = 0, prev_y_ = 0;
  bool has_position_ = false;
  bool maximized_ = false, minimized_ = false, fullscreen_ = false;
  // Close handshake with the page: a close request from the window manager or the system
  // asks the page first; the page's own close (window_close) is already decided.
  bool close_confirmed_ = false;
  bool close_inquiry_pending_ = false;
  guint close_timeout_id_ = 0;
  GCancellable* close_inquiry_ = nullptr;
};

}  // namespace pinwhirl
