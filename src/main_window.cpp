/*
 * Shows the board in an undecorated GTK window holding one WebKit view, and connects the page to
 * the host. Page messages enter through on_bridge_message, go to the dispatcher and are answered
 * by a ScriptReply, while emit_event carries events the other way. Closing takes two passes
 * through on_delete: the first asks the page and keeps the window, the second, once
 * close_confirmed_ is set, saves the state and quits. Window signals keep the last normal geometry
 * up to date, which save_state writes and restore_state applies at the next start.
 */
#include "main_window.h"

#include <cstdio>

#include "app_icons.h"
#include "app_identity.h"
#include "bridge_script.h"

namespace pinwhirl {

namespace {

// Answers one bridge call through WebKit's reply object, whenever the handler finishes.
class ScriptReply : public BridgeReply {
 public:
  // Takes its own references because a handler may answer long after the signal that delivered the
  // message has returned. The script context is kept to build the result value in it.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  // Runs when the last holder lets go. A call that was never answered gets an error here, so the
  // page's promise does not stay pending forever.
  ~ScriptReply() override {
    if (reply_) {
      webkit_script_message_reply_return_error_message(reply_, "the host dropped the call");
      webkit_script_message_reply_unref(reply_);
    }
    g_object_unref(js_);
  }
  void resolve(const Json& value) override {
    // Only the first answer counts; once release has cleared reply_, later calls to resolve or
    // reject do nothing.
    if (!reply_) return;
    JSCValue* v = jsc_value_new_from_json(js_, value.dump().c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
    release();
  }
  void reject(const std::string& message) override {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    release();
  }

 private:
  void release() {
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

void log_line(const std::string& text) {
  std::fprintf(stdout, "[host] %s\n", text.c_str());
  // Flushed line by line so that a reader on a pipe sees each message at once.
  std::fflush(stdout);
}

// How long a page may take to answer a close request before the window closes anyway: a
// hung or half-loaded board must never hold the application open.
guint close_answer_timeout_ms() {
  const char* v = g_getenv("PINWHIRL_CLOSE_TIMEOUT_MS");
  const guint64 ms = v ? g_ascii_strtoull(v, nullptr, 10) : 0;
  // Accepts 1 to 599999 ms. "250" gives 250, while an unset variable, "0", "abc" or "600000" gives
  // the default of 5000.
  return ms > 0 && ms < 600000 ? static_cast<guint>(ms) : 5000;
}

// The page may define pinwhirlCanClose() to save its work or ask about unsaved changes; it
// answers false to keep the window open. No such function means the page has nothing to keep.
constexpr const char* kAskPageScript =
    "const ask = window.pinwhirlCanClose;"
    "if (typeof ask !== 'function') return 'absent';"
    "return (await ask()) === false ? 'stay' : 'close';";

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const AppContext& context, const BridgeDispatcher& bridge,
                       WebKitWebContext* web_context, bool automation, DrawingMode drawing)
    : context_(context), bridge_(bridge) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, kProductName);
  set_window_icons(window_, context.assets);
  gtk_window_set_default_size(window_, kInitialWidth, kInitialHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  // Keeps the user from shrinking the window below the size that apply_state also demands of a
  // saved record.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The board draws its own title bar with a drag region and window buttons.
  gtk_window_set_decorated(window_, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script and the style sheet are injected only into pages of the application's own
  // scheme, and only into the top frame.
  const char* own_pages[] = {"pinwhirl-asset://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (const char* css = drawing_style_sheet(drawing)) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, own_pages, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(content, "script-message-with-reply-received::pinwhirl", G_CALLBACK(on_bridge_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pinwhirl", nullptr);

  // These three properties can be set only while the view is being constructed, so the content
  // manager has to be complete enough to pass in by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent_with_application_details(settings, kProductName, kVersion);
  // Presence alone decides: even an empty value turns the developer tools on.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("PINWHIRL_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Plain software drawing switches acceleration off; the other modes force it on.
  webkit_settings_set_hardware_acceleration_policy(
      settings, drawing == DrawingMode::kSoftware ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  if (automation || g_getenv("PINWHIRL_CONSOLE_TO_STDOUT"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Runs before the window is shown, so it appears with its saved size and state instead of
  // jumping there. Signals are already connected, so changes made here are tracked too.
  restore_state();
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Comes last, when the bridge, the policy check and the load signal are all in place for the
  // first page.
  webkit_web_view_load_uri(view_, kStartDocument);
}

MainWindow::~MainWindow() {
  // Both the timer and the pending script call hold a raw pointer to this object. The timer is
  // removed, and cancelling makes on_close_answer return before it touches that pointer.
  if (close_timeout_id_) g_source_remove(close_timeout_id_);
  if (close_inquiry_) {
    g_cancellable_cancel(close_inquiry_);
    g_object_unref(close_inquiry_);
  }
}

gboolean MainWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  // Shared ownership lets the handler keep the reply beyond this function; if no one keeps it, the
  // destructor answers with an error.
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  char* text = jsc_value_to_json(message, 0);
  // With exceptions off, text that does not parse becomes a discarded value for the dispatcher to
  // judge, and nothing is thrown through WebKit's C code.
  const Json parsed = text ? Json::parse(text, nullptr, false) : Json();
  g_free(text);
  const char* uri = webkit_web_view_get_uri(win->view_);
  // The address of the page currently shown goes along with the call; no address is passed as an
  // empty string.
  win->bridge_.dispatch(uri ? uri : "", parsed, answer);
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) log_line(std::string("page loaded ") + webkit_web_view_get_uri(view));
}

// The window only ever shows the application's own pages; any other navigation of the
// top frame (a link, a form, a script) is refused. New windows are never opened.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The slash after the host matters: without it a host that merely begins with "app", such as
    // "app.example", would match the prefix too.
    const std::string own = std::string(kAssetScheme) + "://app/";
    const bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr;
    if (main_frame && uri && std::string(uri).rfind(own, 0) != 0 && std::string(uri) != "about:blank") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling; TRUE above means it has been made
  // here.
  return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  // Maximized and fullscreen geometry is skipped, so the normal_ fields still hold the size and
  // place to return to.
  if (!win->maximized_ && !win->fullscreen_) {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win->window_, &x, &y);
    gtk_window_get_size(win->window_, &w, &h);
    // The previous position changes only on a real move. Going from (100, 80) to (140, 80) stores
    // (100, 80) as previous, while a pure resize leaves it alone. The first event has no earlier
    // position to store.
    if (win->has_position_ && (x != win->normal_x_ || y != win->normal_y_)) {
      win->prev_x_ = win->normal_x_;
      win->prev_y_ = win->normal_y_;
    }
    win->normal_x_ = x;
    win->normal_y_ = y;
    win->normal_w_ = w;
    win->normal_h_ = h;
    win->has_position_ = true;
  }
  return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  // These flags steer on_configure, which records geometry only while the window is neither
  // maximized nor fullscreen.
  win->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  win->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  win->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* win = static_cast<MainWindow*>(self);
  if (!win->close_confirmed_) {
    // Further close requests while the question is open are swallowed, so the page is asked once
    // at a time.
    if (!win->close_inquiry_pending_) win->ask_page_before_closing();
    return TRUE;  // keep the window until the page has answered
  }
  // Saved while the window still exists, since capture_state reads from it. Returning FALSE
  // afterwards lets GTK destroy the window.
  const std::string err = win->save_state();
  if (!err.empty()) log_line("cannot save the window state: " + err);
  log_line("closing");
  g_application_quit(G_APPLICATION(gtk_window_get_application(win->window_)));
  return FALSE;
}

void MainWindow::ask_page_before_closing() {
  close_inquiry_pending_ = true;
  log_line("close requested; asking the page");
  // Drops the cancellable left over from an earlier inquiry that the page answered with "stay".
  if (close_inquiry_) g_object_unref(close_inquiry_);
  close_inquiry_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(view_, kAskPageScript, -1, nullptr, nullptr, nullptr,
                                                 close_inquiry_, on_close_answer, this);
  close_timeout_id_ = g_timeout_add(
      close_answer_timeout_ms(),
      [](gpointer self) -> gboolean {
        auto* win = static_cast<MainWindow*>(self);
        // Cleared first because returning G_SOURCE_REMOVE already ends this source;
        // finish_close_inquiry would otherwise remove it a second time.
        win->close_timeout_id_ = 0;
        log_line("the page did not answer the close request in time");
        win->finish_close_inquiry(true);
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::on_close_answer(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // The destructor cancels the call, so self may already be freed here and must not be used before
  // this check.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the window is going away
  }
  auto* win = static_cast<MainWindow*>(self);
  bool stay = false;
  if (value) {
    gchar* answer = jsc_value_to_string(value);
    // Only "stay" keeps the window. "absent", "close" and a failed script all let it close.
    stay = g_strcmp0(answer, "stay") == 0;
    g_free(answer);
    g_object_unref(value);
  } else {
    // A page that fails while answering must not hold the window open either.
    log_line(std::string("the page failed to answer the close request: ") +
             (error ? error->message : "unknown"));
  }
  g_clear_error(&error);
  win->finish_close_inquiry(!stay);
}

void MainWindow::finish_close_inquiry(bool may_close) {
  // The answer and the timeout both end up here, and whichever comes second finds nothing pending
  // and is ignored.
  if (!close_inquiry_pending_) return;
  close_inquiry_pending_ = false;
  if (close_timeout_id_) {
    g_source_remove(close_timeout_id_);
    close_timeout_id_ = 0;
  }
  if (may_close) {
    close_now();
  } else {
    log_line("the page keeps the window open");
  }
}

void MainWindow::close_now() {
  // Must be set before the close request, or on_delete would ask the page all over again.
  close_confirmed_ = true;
  gtk_window_close(window_);
}

// The steps cover a hidden, a minimized and a covered window in turn.
void MainWindow::present() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

// Name and payload travel as string arguments, not as pasted script text, so quotes in them cannot
// break the script. The page parses the payload back from JSON. No callback is given, so the
// result is ignored, including the -1 for a page without PinwhirlHost.
void MainWindow::emit_event(const std::string& name, const Json& payload) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.dump().c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "return window.PinwhirlHost ? window.PinwhirlHost.__deliver(name, JSON.parse(payload)) : -1;",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::minimize() { gtk_window_iconify(window_); }

// This window can always tell, so the result is never empty and the error text stays untouched.
std::optional<bool> MainWindow::is_maximized(std::string&) {
  return gtk_window_is_maximized(window_) != FALSE;
}

void MainWindow::maximize() { gtk_window_maximize(window_); }

void MainWindow::unmaximize() { gtk_window_unmaximize(window_); }

void MainWindow::post_close_request() {
  // Closing from inside the bridge call's own handling is not possible; do it from the loop.
  close_confirmed_ = true;
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_window_close(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      },
      window_);
}

void MainWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a seat or pointer device there is nothing to drag with, and the call does nothing.
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The move starts at the pointer's current root coordinates as if button 1 were held; no
  // triggering event is at hand, hence the current time.
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

std::string MainWindow::state_file() const { return context_.dirs.app_data + "/" + kWindowStateFileName; }

WindowStateRecord MainWindow::capture_state() const {
  WindowStateRecord s;
  int w = normal_w_, h = normal_h_;
  // Falls back to the live size when no normal size has been recorded. Otherwise a maximized
  // window is saved with its normal size, so unmaximizing after a restart returns to it.
  if (w <= 0 || h <= 0) gtk_window_get_size(window_, &w, &h);
  s.width = w;
  s.height = h;
  s.x = normal_x_;
  s.y = normal_y_;
  s.prev_x = prev_x_;
  s.prev_y = prev_y_;
  s.has_position = has_position_;
  s.maximized = gtk_window_is_maximized(window_);
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  s.decorated = gtk_window_get_decorated(window_);
  s.fullscreen = fullscreen_;
  return s;
}

std::string MainWindow::save_state() const {
  g_mkdir_with_parents(context_.dirs.app_data.c_str(), 0700);
  // Reads the existing records first and replaces only this window's entry, so those under other
  // labels survive. The returned text is empty on success.
  auto states = load_window_states(state_file());
  states[kMainWindowLabel] = capture_state();
  return save_window_states(state_file(), states);
}

void MainWindow::restore_state() {
  const auto states = load_window_states(state_file());
  const auto it = states.find(kMainWindowLabel);
  // Without a saved record the constructor's defaults stay.
  if (it != states.end()) apply_state(it->second);
}

void MainWindow::apply_state(const WindowStateRecord& s) {
  // A record below the minimum in either direction is ignored as a size, but its position and
  // flags still apply.
  if (s.width >= kMinWidth && s.height >= kMinHeight) {
    gtk_window_set_default_size(window_, s.width, s.height);
    gtk_window_resize(window_, s.width, s.height);
  }
  if (s.has_position) gtk_window_move(window_, s.x, s.y);
  // The saved value overrides the undecorated default set in the constructor.
  gtk_window_set_decorated(window_, s.decorated ? TRUE : FALSE);
  if (s.maximized)
    gtk_window_maximize(window_);
  else
    gtk_window_unmaximize(window_);
  if (s.fullscreen)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
  // A window saved while hidden still opens visible: otherwise nothing could bring it back.
}

}  // namespace pinwhirl
