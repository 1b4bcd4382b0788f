// The test camera's picture, shared by the camera filter and the programs
// that check what arrives: the top half colour A, the bottom half colour B.
#pragma once

namespace test_picture {

// Red, green, blue.
inline constexpr unsigned char kColourA[3] = {220, 180, 40};
inline constexpr unsigned char kColourB[3] = {30, 60, 200};

}  // namespace test_picture
