#include "platform/gtk/dialog_style.h"

#include <algorithm>

#include "platform/text/text_encoding.h"

namespace tarvik {

namespace {

// The desktop's interface font, GTK's font setting, with its family and size;
// "Sans 10", GTK's own default, where the setting is empty.
PangoFontDescription* InterfaceFont() {
  gchar* interfaceFont = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &interfaceFont, nullptr);
  PangoFontDescription* description = pango_font_description_from_string(interfaceFont ? interfaceFont : "");
  g_free(interfaceFont);
  if (const char* family = pango_font_description_get_family(description); !family || !*family) {
    pango_font_description_set_family(description, "Sans");
  }
  if (pango_font_description_get_size(description) <= 0) pango_font_description_set_size(description, 10 * PANGO_SCALE);
  return description;
}

// The handheld's dialog fonts have no host equivalent by name; they stand
// for the desktop's interface font.
bool StandsForInterfaceFont(const std::u16string& fontName) {
  return fontName.empty() || fontName == u"System" || fontName == u"MS Shell Dlg" || fontName == u"Tahoma";
}

// The font that a dialog font is drawn and measured in: the interface font
// at its own size for the handheld's fonts, so that a dialog grows with the
// desktop's text; any other name as a family at the template's size.
PangoFontDescription* DialogFont(const std::u16string& fontName, int pointSize) {
  if (StandsForInterfaceFont(fontName)) return InterfaceFont();
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, ToUtf8(fontName).c_str());
  pango_font_description_set_size(description, std::max(pointSize, 1) * PANGO_SCALE);
  return description;
}

std::string CssString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The style of one dialog, whose client area is named `name`: its controls
// are drawn in the dialog's font at their natural heights. The window has no
// shadow or border of its own, so that all it covers is what it shows.
std::string DialogCss(const std::string& name, const PangoFontDescription* font) {
  const std::string client = "#" + name;
  const std::string window = "#" + name + "-window";
  const double size = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
  const char* unit = pango_font_description_get_size_is_absolute(font) ? "px" : "pt";
  char sizeText[32];
  g_ascii_formatd(sizeText, sizeof sizeText, "%g", size);
  return client + " { font-family: " + CssString(pango_font_description_get_family(font)) + "; font-size: " + sizeText +
         unit + "; }\n" + window + " decoration { margin: 0; padding: 0; border-width: 0; box-shadow: none; }\n";
}

}  // namespace

std::string FontFamilyOf(const std::u16string& fontName) {
  PangoFontDescription* description = DialogFont(fontName, 0);
  std::string family = pango_font_description_get_family(description);
  pango_font_description_free(description);
  return family;
}

std::string PangoFontName(const std::u16string& fontName, int pointSize) {
  PangoFontDescription* description = DialogFont(fontName, pointSize);
  gchar* text = pango_font_description_to_string(description);
  std::string name = text;
  g_free(text);
  pango_font_description_free(description);
  return name;
}

DialogBaseUnits BaseUnitsOf(GdkDisplay* display, const std::u16string& fontName, int pointSize) {
  PangoContext* context = gdk_pango_context_get_for_display(display);
  PangoFontDescription* font = DialogFont(fontName, pointSize);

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

PangoFontDescription* ScaledDialogFont(const std::u16string& fontName, int pointSize, double scale) {
  PangoFontDescription* font = DialogFont(fontName, pointSize);
  if (scale != 1.0) {
    const int size = std::max(1, static_cast<int>(pango_font_description_get_size(font) * scale));
    if (pango_font_description_get_size_is_absolute(font)) {
      pango_font_description_set_absolute_size(font, size);
    } else {
      pango_font_description_set_size(font, size);
    }
  }
  return font;
}

GtkCssProvider* AddDialogStyle(GdkDisplay* display, const std::string& name, const std::u16string& fontName,
                               int pointSize, double scale) {
  GtkCssProvider* style = gtk_css_provider_new();
  PangoFontDescription* font = ScaledDialogFont(fontName, pointSize, scale);
  gtk_css_provider_load_from_data(style, DialogCss(name, font).c_str(), -1, nullptr);
  pango_font_description_free(font);
  gtk_style_context_add_provider_for_screen(gdk_display_get_default_screen(display), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return style;
}

void RemoveDialogStyle(GdkDisplay* display, GtkCssProvider* style) {
  gtk_style_context_remove_provider_for_screen(gdk_display_get_default_screen(display), GTK_STYLE_PROVIDER(style));
  g_object_unref(style);
}

}  // namespace tarvik
