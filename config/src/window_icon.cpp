#include "window_icon.h"

#include <array>
#include <cstddef>

namespace zorva::config {

namespace {

constexpr std::size_t side = window_icon_size;

struct Colour {
    std::uint8_t red, green, blue;
};

constexpr Colour body_colour { 0x2f, 0x3b, 0x4c };  // dark blue-grey
constexpr Colour bar_colour { 0xc9, 0xd3, 0xe0 };   // pale grey-blue

// The bar runs across the middle of the square.
constexpr std::size_t bar_first_row = 5, bar_last_row = 10;
constexpr std::size_t bar_first_column = 3, bar_last_column = 12;

// Alpha of the top-left corner; the other three corners mirror it. The outermost pixel is almost
// fully transparent so the square reads as rounded at this small size.
constexpr std::size_t corner = 4;
constexpr std::uint8_t corner_alpha[corner][corner] = {
    { 5, 72, 176, 236 },
    { 72, 220, 255, 255 },
    { 176, 255, 255, 255 },
    { 236, 255, 255, 255 },
};

constexpr std::uint8_t alpha_at(std::size_t row, std::size_t column)
{
    std::size_t const corner_row = row < side / 2 ? row : side - 1 - row;
    std::size_t const corner_column = column < side / 2 ? column : side - 1 - column;
    if (corner_row < corner && corner_column < corner)
        return corner_alpha[corner_row][corner_column];
    return 255;
}

constexpr bool in_bar(std::size_t row, std::size_t column)
{
    return row >= bar_first_row && row <= bar_last_row && column >= bar_first_column && column <= bar_last_column;
}

constexpr std::array<std::uint8_t, side * side * 4> draw_icon()
{
    std::array<std::uint8_t, side * side * 4> pixels {};
    for (std::size_t row = 0; row < side; ++row) {
        for (std::size_t column = 0; column < side; ++column) {
            Colour const colour = in_bar(row, column) ? bar_colour : body_colour;
            std::size_t const at = (row * side + column) * 4;
            pixels[at] = colour.red;
            pixels[at + 1] = colour.green;
            pixels[at + 2] = colour.blue;
            pixels[at + 3] = alpha_at(row, column);
        }
    }
    return pixels;
}

// Drawn by the compiler: the program carries only the finished pixels.
constexpr std::array<std::uint8_t, side * side * 4> icon_pixels = draw_icon();

static_assert(icon_pixels.size() == 1024);
static_assert(icon_pixels[3] == 5, "the top-left pixel is almost fully transparent");

} // namespace

std::span<const std::uint8_t, window_icon_size * window_icon_size * 4> window_icon_rgba()
{
    return icon_pixels;
}

} // namespace zorva::config
