#include "platform/gtk/dialog_style.h"

#include <algorithm>

#include "platform/text/text_encoding.h"

namespace tarvik {

namespace {

// The desktop's default sans family: that of its interface font when it
// names one, else whatever fontconfig gives for "Sans".
std::string DefaultSansFamily() {
  std::string family = "Sans";
  gchar* interfaceFont = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &interfaceFont, nullptr);
  if (interfaceFont) {
    PangoFontDescription* description = pango_font_description_from_string(interfaceFont);
    if (const char* named = pango_font_description_get_family(description); named && *named) family = named;
    pango_font_description_free(description);
    g_free(interfaceFont);
  }
  return family;
}

std::string CssString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The style of one dialog, whose client area is named `name`. Its controls
// are drawn in the dialog's font and no larger than their template rectangles
// ask, so that they keep the template's layout. The window has no shadow or
// border of its own, so that all it covers is what it shows.
std::string DialogCss(const std::string& name, const std::string& family, int pointSize) {
  const std::string client = "#" + name;
  const std::string window = "#" + name + "-window";
  return client + " { font-family: " + CssString(family) + "; font-size: " + std::to_string(std::max(pointSize, 1)) +
         "pt; }\n" + client + " button, " + client + " entry, " + client +
         " checkbutton { min-height: 0; padding-top: 0; padding-bottom: 0; }\n" + window +
         " decoration { margin: 0; padding: 0; border-width: 0; box-shadow: none; }\n";
}

}  // namespace

// The handheld's dialog fonts have no host equivalent by name; they stand
// for the desktop's sans family. Any other name is taken as a family.
std::string FontFamilyOf(const std::u16string& fontName) {
  if (fontName.empty() || fontName == u"System" || fontName == u"MS Shell Dlg" || fontName == u"Tahoma") {
    return DefaultSansFamily();
  }
  return ToUtf8(fontName);
}

std::string PangoFontName(const std::u16string& fontName, int pointSize) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, FontFamilyOf(fontName).c_str());
  pango_font_description_set_size(description, std::max(pointSize, 1) * PANGO_SCALE);
  gchar* text = pango_font_description_to_string(description);
  std::string name = text;
  g_free(text);
  pango_font_description_free(description);
  return name;
}

DialogBaseUnits BaseUnitsOf(GdkDisplay* display, const std::u16string& fontName, int pointSize) {
  PangoContext* context = gdk_pango_context_get_for_display(display);
  PangoFontDescription* font = pango_font_description_from_string(PangoFontName(fontName, pointSize).c_str());

  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);

  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  const int fontHeight =
      PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);

  g_object_unref(layout);
  pango_font_description_free(font);
  g_object_unref(context);
  return DialogBaseUnits{std::max(1, (width + 26) / 52), std::max(1, fontHeight)};
}

GtkCssProvider* AddDialogStyle(GdkDisplay* display, const std::string& name, const std::u16string& fontName,
                               int pointSize) {
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, DialogCss(name, FontFamilyOf(fontName), pointSize).c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_display_get_default_screen(display), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return style;
}

void RemoveDialogStyle(GdkDisplay* display, GtkCssProvider* style) {
  gtk_style_context_remove_provider_for_screen(gdk_display_get_default_screen(display), GTK_STYLE_PROVIDER(style));
  g_object_unref(style);
}

}  // namespace tarvik
