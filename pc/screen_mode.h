// The modes of the PC's display adapter.
#pragma once

enum class ScreenMode {
  Text,        // 80×25 text, 16 colours
  Graphics350, // 640×350, 16 colours, cells of 8×14 pixels
  Graphics200, // 640×200, 2 colours, cells of 8×8 pixels
};
