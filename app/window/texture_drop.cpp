// A file dropped on the image-name field becomes the texture, and the text renders anew.
#include <string>
#include <sys/stat.h>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "platform/gui_toolkit.h"

// -1 when nothing of that name exists, -2 for a folder (on Linux drives, mount points
// and network shares are all folders), else the size in bytes.
int64_t QueryFileSize(const std::string& path) {
  if (path.empty()) return -1;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  return static_cast<int64_t>(st.st_size);
}

void HandleTextureDrop() {
  std::string files = DroppedFiles();
  std::string first = files.substr(0, files.find('\n'));
  // Folders, empty files and vanished files are ignored; only the first item counts.
  if (QueryFileSize(first) > 0) {
    SetControlText(ImageNameField, first);
    RenderTextImage();
  }
}
