/*
 * Keeps one chosen folder in a GLib key file under the person's configuration folder. Saving and
 * forgetting load the whole file, change the one key and write everything back, so other settings
 * survive. Each call works out the path and reads the file afresh; no state is held between calls,
 * and no lock spans the load and the store.
 */
#include "platform/files/device_choice.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <memory>

namespace tarvik::files {

namespace {

constexpr const char* kGroup = "Device";
constexpr const char* kKey = "Root";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// The file as it is, comments kept, or an empty one when there is none yet.
KeyFile LoadChoices(const std::string& path) {
  KeyFile file(g_key_file_new());
  // The load's result is ignored, so a missing file simply yields no keys. Without the
  // translations flag, a later save would drop other languages' entries.
  g_key_file_load_from_file(file.get(), path.c_str(),
                            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                            nullptr);
  return file;
}

bool Store(GKeyFile* file, const std::string& path, std::string* error) {
  // Mode 0700 applies only to folders made here; existing ones keep theirs and count as success.
  g_autofree gchar* folder = g_path_get_dirname(path.c_str());
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  g_autoptr(GError) failure = nullptr;
  // g_key_file_save_to_file replaces the file whole, by a rename.
  if (made && g_key_file_save_to_file(file, path.c_str(), &failure)) return true;
  // failure is null when the folder could not be made, as the save was then not tried.
  if (error) *error = failure ? failure->message : "cannot make the folder of " + path;
  return false;
}

}  // namespace

std::string ChoiceFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/tarvik/tarvik.conf";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/tarvik/tarvik.conf";
  return "";
}

std::string SavedDeviceRoot() {
  const std::string path = ChoiceFilePath();
  if (path.empty()) return "";
  KeyFile file = LoadChoices(path);
  // Null when the group or key is missing. This call undoes the escaping that
  // g_key_file_set_string applies.
  g_autofree gchar* value = g_key_file_get_string(file.get(), kGroup, kKey, nullptr);
  const std::string folder = value ? value : "";
  // A hand-edited relative path would depend on where the program starts.
  return folder.starts_with('/') ? folder : "";
}

bool SaveDeviceRoot(const std::string& folder, std::string* error) {
  const std::string path = ChoiceFilePath();
  if (path.empty()) {
    if (error) *error = "neither XDG_CONFIG_HOME nor HOME is set";
    return false;
  }
  // Key files hold UTF-8. Passing the size makes an embedded NUL fail too, where c_str() alone
  // would silently cut the path short.
  if (!folder.starts_with('/') || !g_utf8_validate(folder.c_str(), static_cast<gssize>(folder.size()), nullptr)) {
    if (error) *error = "the folder's name is not an absolute path in UTF-8";
    return false;
  }
  KeyFile file = LoadChoices(path);
  g_key_file_set_string(file.get(), kGroup, kKey, folder.c_str());
  return Store(file.get(), path, error);
}

bool ForgetDeviceRoot(std::string* error) {
  const std::string path = ChoiceFilePath();
  // With nothing to forget, the file is neither created nor rewritten.
  if (path.empty() || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return true;
  KeyFile file = LoadChoices(path);
  if (!g_key_file_has_key(file.get(), kGroup, kKey, nullptr)) return true;
  g_key_file_remove_key(file.get(), kGroup, kKey, nullptr);
  gsize left = 0;
  // Only the count is wanted; the list goes when it leaves scope.
  [[maybe_unused]] g_auto(GStrv) keys = g_key_file_get_keys(file.get(), kGroup, &left, nullptr);
  // Counted after the removal: if Root was the only key, left is 0 and the empty group goes too;
  // another key keeps it.
  if (left == 0) g_key_file_remove_group(file.get(), kGroup, nullptr);
  return Store(file.get(), path, error);
}

}  // namespace tarvik::files
