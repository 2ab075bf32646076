// The toolbar's pictures, drawn rather than loaded: 22 x 22 images in a normal, a hot (under the
// mouse) and a disabled look for each toolbar command.
#pragma once

#include <QIcon>

namespace kv4r::player {

[[nodiscard]] QIcon commandIcon(int id);

}  // namespace kv4r::player
