/*
 * Shows the native file choosers and answers the page once the user has closed them. run_dialog
 * builds the chooser from the call's arguments and returns while it is still open. on_response
 * later adds the picked paths to the scope, resolves the reply and frees what the dialog needed.
 */
#include "dialog_service.h"

namespace pinwhirl {

namespace {

// Carries one call from run_dialog to on_response, which deletes it. The shared reply stays alive
// meanwhile, but the scope is only pointed to and must outlive the dialog.
struct PendingDialog {
  ReplyPtr reply;
  PathScope* scope;
  bool multiple;
};

void add_filters(GtkFileChooser* chooser, const Json& args) {
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& ext : f["extensions"])
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Stays null when the user cancels, so the page gets an answer and not an error.
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* it = files; it; it = it->next) {
      const std::string path = static_cast<char*>(it->data);
      // Allowed before the reply goes out, so the page can use the path as soon as it learns it.
      pending->scope->allow_picked(path);
      list.push_back(path);
    }
    g_slist_free_full(files, g_free);
    // With multiple set the answer is an array even for one file; otherwise it is a plain string.
    if (!list.empty()) result = pending->multiple ? list : list[0];
  }
  pending->reply->resolve(result);
  delete pending;
  g_object_unref(dialog);
}

void run_dialog(const Json& args, const ReplyPtr& reply, MainWindow* window, PathScope& scope, bool save) {
  // A save dialog ignores both directory and multiple.
  const bool directory = !save && args.value("directory", false);
  const bool multiple = !save && args.value("multiple", false);
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const std::string title = optional_string(args, "title", save ? "Save" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), window ? window->window() : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  const std::string default_path = optional_string(args, "defaultPath");
  if (!default_path.empty()) {
    // For "/home/a/b.txt" the chooser starts in /home/a, and a save dialog also proposes "b.txt".
    // A relative path sets no folder but still supplies the proposed name.
    if (default_path[0] == '/') {
      gchar* dir = g_path_get_dirname(default_path.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      g_free(dir);
    }
    if (save) {
      gchar* base = g_path_get_basename(default_path.c_str());
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
    }
  }
  auto* pending = new PendingDialog{reply, &scope, multiple};
  // Connected before the dialog is shown, so no response can be missed.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// window is captured as a reference to the caller's pointer and read at each call, so it may be
// set after registration. That pointer variable and the scope must outlive the handlers.
void register_dialog_service(BridgeDispatcher& bridge, MainWindow*& window, PathScope& scope) {
  bridge.add("dialog.open",
             [&window, &scope](const Json& a, const ReplyPtr& r) { run_dialog(a, r, window, scope, false); });
  bridge.add("dialog.save",
             [&window, &scope](const Json& a, const ReplyPtr& r) { run_dialog(a, r, window, scope, true); });
}

}  // namespace pinwhirl
