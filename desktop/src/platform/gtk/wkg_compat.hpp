#pragma once
// Every GTK 3 / WebKitGTK 4.1 version difference lives here, each boxed with when it can go.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qb::platform::gtk::compat {

// The 4.1 API hands script messages over as a WebKitJavascriptResult; the 6.0 API passes the
// JSCValue directly. Can go when we move to the 6.0 API (GTK 4).
inline JSCValue* script_message_value(WebKitJavascriptResult* result) {
  return webkit_javascript_result_get_js_value(result);
}

// A website data manager rooted in one directory. The base-*-directory properties are marked
// deprecated in favour of WebKitNetworkSession, which exists only in the 6.0 API; on 4.1 they are
// still the way to choose where cookies, storage and caches live. Can go with the move to 6.0.
inline WebKitWebsiteDataManager* website_data_manager_in(const char* data_directory, const char* cache_directory) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* manager = webkit_website_data_manager_new("base-data-directory", data_directory, "base-cache-directory",
                                                  cache_directory, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return manager;
}

// WebKitGTK reads the dark preference from GtkSettings (gtk-application-prefer-dark-theme, or a
// theme name ending in "-dark"), so the preference is application-wide on GTK 3.
inline void set_prefer_dark(bool dark) {
  if (auto* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

inline bool prefers_dark() {
  auto* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme_name, nullptr);
  bool result = dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
  g_free(theme_name);
  return result;
}

}  // namespace qb::platform::gtk::compat
