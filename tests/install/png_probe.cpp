// png_probe FILE [X,Y...]: decodes a PNG picture with libpng and prints its
// size ("WIDTHxHEIGHT"), then "X,Y R G B" for each pixel asked for. Status 1
// when the file is not a whole PNG, 2 for a bad command line. For the install
// tests, which check the picture that an installed-package build wrote.
#include <stdio.h>

#include <iostream>

#include "tests/support/png_read.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: png_probe FILE [X,Y...]\n";
        return 2;
    }
    perchkit_test::Picture pic;
    std::string why;
    if (!perchkit_test::read_png(argv[1], &pic, &why)) {
        std::cerr << "png_probe: " << argv[1] << ": " << why << "\n";
        return 1;
    }
    std::cout << pic.width << "x" << pic.height << "\n";
    for (int i = 2; i < argc; ++i) {
        unsigned x = 0, y = 0;
        char rest = 0;
        if (sscanf(argv[i], "%u,%u%c", &x, &y, &rest) != 2 || x >= pic.width || y >= pic.height) {
            std::cerr << "png_probe: no pixel " << argv[i] << "\n";
            return 2;
        }
        const uint8_t* p = pic.at(x, y);
        std::cout << x << "," << y << " " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                  << "\n";
    }
    return 0;
}
