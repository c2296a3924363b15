/*
 * Shows the interface in a GTK window holding a WebKit web view, when the build has WebKit;
 * otherwise run_window throws and window_available and window_toggle_fullscreen answer false.
 * run_window needs a display, sets up persistent or in-memory storage, installs a script that
 * gives the page window.wrenlyHost, and blocks in gtk_main until the window is destroyed. The
 * window and its options sit in one file-level state so the GTK callbacks and
 * window_toggle_fullscreen can reach them. Opening a URL in the browser goes through xdg-open.
 */
#include "platform/window_host.h"

#include "platform/process.h"

#include <cstdlib>
#include <stdexcept>

#ifdef WRENLY_HAVE_WEBKIT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

namespace wrenly::platform {

#ifdef WRENLY_HAVE_WEBKIT
namespace {
// Shared with the callbacks, which are connected with no user data. options points at the caller's
// WindowOptions only while run_window is running.
struct WindowState {
  GtkWidget* window = nullptr;
  bool fullscreen = false;
  const WindowOptions* options = nullptr;
};
WindowState g_window;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (g_window.options && g_window.options->on_closing) g_window.options->on_closing();
  // Returning FALSE lets GTK go on to destroy the window, which fires on_destroy.
  return FALSE;  // let the close proceed
}

void on_destroy(GtkWidget*, gpointer) {
  // Cleared first, so a later toggle request finds no window and answers false.
  g_window.window = nullptr;
  gtk_main_quit();
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Only the string "toggle_fullscreen" has an effect; any other value is ignored.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  if (text && std::string(text) == "toggle_fullscreen") window_toggle_fullscreen();
  g_free(text);
}
}  // namespace
#endif

bool window_available(std::string* reason) {
#ifdef WRENLY_HAVE_WEBKIT
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An X11 or a Wayland display variable must be set and non-empty.
  if ((!display || !*display) && (!wayland || !*wayland)) {
    if (reason) *reason = "no display available";
    return false;
  }
  return true;
#else
  if (reason) *reason = "this build has no native window toolkit";
  return false;
#endif
}

void run_window(const WindowOptions& options) {
#ifdef WRENLY_HAVE_WEBKIT
  std::string reason;
  if (!window_available(&reason)) throw std::runtime_error(reason);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  // Set before the loop so on_delete can call on_closing.
  g_window.options = &options;

  WebKitWebsiteDataManager* data = nullptr;
  // Storage persists only when it is asked for and a directory is given. For example, a
  // storage_dir of "/d" keeps data in /d/local, the cache in /d/cache and cookies in
  // /d/cookies.sqlite; otherwise everything stays in memory.
  if (options.persistent_storage && !options.storage_dir.empty()) {
    std::string local = options.storage_dir + "/local";
    std::string cache = options.storage_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", local.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  if (options.persistent_storage && !options.storage_dir.empty()) {
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    std::string cookie_file = options.storage_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail "wrenly" matches the handler name registered on the next line and the name
  // the bridge script posts to.
  g_signal_connect(content, "script-message-received::wrenly", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "wrenly");
  // The page reaches the host through window.wrenlyHost.
  const char* bridge =
      "window.wrenlyHost = { toggle_fullscreen: function () {"
      " window.webkit.messageHandlers.wrenly.postMessage('toggle_fullscreen'); return Promise.resolve(true); } };";
  WebKitUserScript* script = webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GdkRGBA bg;
  // Parses the option's colour text, such as "#000000", for the view's background.
  gdk_rgba_parse(&bg, options.background.c_str());
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_window.window = win;
  gtk_window_set_title(GTK_WINDOW(win), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), options.width, options.height);
  GdkGeometry geo{};
  geo.min_width = options.min_width;
  geo.min_height = options.min_height;
  // The minimum size is set as a geometry hint; the default size is only the starting size.
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_widget_show_all(win);
  gtk_main();
  // Cleared after gtk_main returns, so no callback can reach the caller's options once run_window
  // has returned.
  g_window.options = nullptr;
#else
  (void)options;
  throw std::runtime_error("this build has no native window toolkit");
#endif
}

bool window_toggle_fullscreen() {
#ifdef WRENLY_HAVE_WEBKIT
  if (!g_window.window) return false;
  if (g_window.fullscreen)
    gtk_window_unfullscreen(GTK_WINDOW(g_window.window));
  else
    gtk_window_fullscreen(GTK_WINDOW(g_window.window));
  g_window.fullscreen = !g_window.fullscreen;
  return true;
#else
  return false;
#endif
}

bool open_in_browser(const std::string& url, std::string* error) {
  // Hands the URL to xdg-open without waiting; success means only that the program started.
  return spawn_detached({"xdg-open", url}, error);
}

}  // namespace wrenly::platform
