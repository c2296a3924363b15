/*
 * Shows desktop notifications on POSIX through libnotify when the build defines
 * WRENLY_HAVE_LIBNOTIFY. Without it, both calls fail with a reason, so callers move on to another
 * route. Each of the two calls initialises libnotify when it is not yet initialised, so either may
 * come first.
 */
#include "platform/notifier.h"

#ifdef WRENLY_HAVE_LIBNOTIFY
#include <libnotify/notify.h>
#endif

namespace wrenly::platform {

bool notifier_init(std::string* reason) {
#ifdef WRENLY_HAVE_LIBNOTIFY
  // notify_is_initted lets repeated calls succeed without initialising libnotify a second time.
  if (notify_is_initted() || notify_init("Wrenly")) return true;
  if (reason) *reason = "libnotify could not be initialised";
  return false;
#else
  if (reason) *reason = "no desktop notification library in this build";
  return false;
#endif
}

bool notifier_show(const std::string& app_name, const std::string& title, const std::string& message,
                   int timeout_seconds, std::string* error) {
#ifdef WRENLY_HAVE_LIBNOTIFY
  // Initialises here too, under the caller's app name, so a show with no earlier notifier_init
  // still works.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    if (error) *error = "libnotify could not be initialised";
    return false;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), message.c_str(), nullptr);
  if (!n) {
    if (error) *error = "could not create a notification";
    return false;
  }
  notify_notification_set_app_name(n, app_name.c_str());
  // libnotify takes milliseconds, so 5 seconds becomes 5000.
  notify_notification_set_timeout(n, timeout_seconds * 1000);
  GError* err = nullptr;
  bool ok = notify_notification_show(n, &err);
  // The error text is copied into *error before the GError is freed; the notification object is
  // released whether or not showing succeeded.
  if (!ok && error) *error = err && err->message ? err->message : "notification service failed";
  if (err) g_error_free(err);
  g_object_unref(G_OBJECT(n));
  return ok;
#else
  (void)app_name;
  (void)title;
  (void)message;
  (void)timeout_seconds;
  if (error) *error = "no desktop notification library in this build";
  return false;
#endif
}

}  // namespace wrenly::platform
