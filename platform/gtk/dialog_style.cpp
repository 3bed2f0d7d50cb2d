#include "platform/gtk/dialog_style.h"

#include <algorithm>

#include "platform/text/text_encoding.h"

namespace tarvik {

namespace {

// The desktop's interface font, GTK's font setting, with its family and size;
// "Sans 10", GTK's own default, where the setting is empty.
FontDescriptionPtr InterfaceFont() {
  g_autofree gchar* interfaceFont = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &interfaceFont, nullptr);
  FontDescriptionPtr description(pango_font_description_from_string(interfaceFont ? interfaceFont : ""));
  if (const char* family = pango_font_description_get_family(description.get()); !family || !*family) {
    pango_font_description_set_family(description.get(), "Sans");
  }
  if (pango_font_description_get_size(description.get()) <= 0) {
    pango_font_description_set_size(description.get(), 10 * PANGO_SCALE);
  }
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
FontDescriptionPtr DialogFont(const std::u16string& fontName, int pointSize) {
  if (StandsForInterfaceFont(fontName)) return InterfaceFont();
  FontDescriptionPtr description(pango_font_description_new());
  pango_font_description_set_family(description.get(), ToUtf8(fontName).c_str());
  pango_font_description_set_size(description.get(), std::max(pointSize, 1) * PANGO_SCALE);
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
  const FontDescriptionPtr description = DialogFont(fontName, 0);
  return pango_font_description_get_family(description.get());
}

std::string PangoFontName(const std::u16string& fontName, int pointSize) {
  const FontDescriptionPtr description = DialogFont(fontName, pointSize);
  g_autofree gchar* text = pango_font_description_to_string(description.get());
  return text;
}

DialogBaseUnits BaseUnitsOf(GdkDisplay* display, const std::u16string& fontName, int pointSize) {
  const GObjectPtr<PangoContext> context(gdk_pango_context_get_for_display(display));
  const FontDescriptionPtr font = DialogFont(fontName, pointSize);

  g_autoptr(PangoLayout) layout = pango_layout_new(context.get());
  pango_layout_set_font_description(layout, font.get());
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);

  const FontMetricsPtr metrics(pango_context_get_metrics(context.get(), font.get(), nullptr));
  const int fontHeight =
      PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics.get()) + pango_font_metrics_get_descent(metrics.get()));
  return DialogBaseUnits{std::max(1, (width + 26) / 52), std::max(1, fontHeight)};
}

FontDescriptionPtr ScaledDialogFont(const std::u16string& fontName, int pointSize, double scale) {
  FontDescriptionPtr font = DialogFont(fontName, pointSize);
  if (scale != 1.0) {
    const int size = std::max(1, static_cast<int>(pango_font_description_get_size(font.get()) * scale));
    if (pango_font_description_get_size_is_absolute(font.get())) {
      pango_font_description_set_absolute_size(font.get(), size);
    } else {
      pango_font_description_set_size(font.get(), size);
    }
  }
  return font;
}

GObjectPtr<GtkCssProvider> AddDialogStyle(GdkDisplay* display, const std::string& name,
                                          const std::u16string& fontName, int pointSize, double scale) {
  GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
  const FontDescriptionPtr font = ScaledDialogFont(fontName, pointSize, scale);
  gtk_css_provider_load_from_data(style.get(), DialogCss(name, font.get()).c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_display_get_default_screen(display), GTK_STYLE_PROVIDER(style.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return style;
}

void RemoveDialogStyle(GdkDisplay* display, GObjectPtr<GtkCssProvider> style) {
  if (!style) return;
  gtk_style_context_remove_provider_for_screen(gdk_display_get_default_screen(display),
                                               GTK_STYLE_PROVIDER(style.get()));
}

}  // namespace tarvik
