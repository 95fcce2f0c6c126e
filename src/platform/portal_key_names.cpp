// Apart from the portal code: Xlib's headers define macros (Status, None, Bool) that clash with Qt and with
// our own names.
#include <X11/Xlib.h>

#include <string>

namespace velquor {

std::string KeySymName(uint32_t keysym) {
  if (keysym == 0) return {};
  const char* name = XKeysymToString(keysym);
  return name ? std::string(name) : std::string();
}

}  // namespace velquor
