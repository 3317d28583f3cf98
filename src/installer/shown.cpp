// Printable text: see shown.h.
#include "installer/shown.h"

namespace csdkit::installer {

// Each control byte becomes four characters, a backslash, x and two uppercase hex digits, so a tab
// (0x09) prints as \x09; the reserve covers only unchanged text.
std::string shown(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace csdkit::installer
