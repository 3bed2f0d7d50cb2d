/*
 * Loads icons by ID and hands out one shared object for each.
 */
#include "platform/windows/icon.h"

#include <map>

#include "platform/windows/resources.h"

HICON LoadIcon(int id) {
  // Map elements stay in place as others are added, so returned handles remain valid.
  static std::map<int, IconObject> loaded;
  if (auto found = loaded.find(id); found != loaded.end()) return &found->second;
  const std::span<const IconImage> images = resources::FindIconImages(id);
  if (images.empty()) return nullptr;
  return &loaded.emplace(id, IconObject{id, images}).first->second;
}
