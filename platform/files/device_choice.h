// The device root the person chose, kept between runs in a key file that the
// window and tarvik-fetch both read: $XDG_CONFIG_HOME/tarvik/tarvik.conf
// (~/.config/tarvik/tarvik.conf), group "Device", key "Root".
#pragma once

#include <string>

namespace tarvik::files {

// The key file's path, or "" when neither XDG_CONFIG_HOME nor HOME is set. A
// relative XDG_CONFIG_HOME is ignored, as the XDG base directories ask.
std::string ChoiceFilePath();

// The saved folder, or "" when none is saved, the file cannot be read, or the
// value is not an absolute path.
std::string SavedDeviceRoot();

// Saves the folder, replacing an earlier choice and keeping the file's other
// groups, keys and comments. False, with the reason in *error, when the folder
// is not an absolute UTF-8 path or the file cannot be written.
bool SaveDeviceRoot(const std::string& folder, std::string* error);

// Drops the saved folder; true also when none was saved.
bool ForgetDeviceRoot(std::string* error);

}  // namespace tarvik::files
