// Text from files, made safe to print.
//
// A list line, a path typed at the prompt or a reason built from them is
// printed inside the installer's messages. Printed raw, a control character
// in it would act on the terminal (an escape sequence can rewrite what the
// user sees), and a NUL would cut the message short, so that a refusal
// named a harmless-looking path. shown() gives such text with every control
// character (0x00-0x1F, 0x7F) written as \xHH; everything else, the
// backslashes of a path and bytes above 0x7F included, is left as it is.
#pragma once

#include <string>

namespace csdkit::installer {

std::string shown(const std::string& text);

}  // namespace csdkit::installer
