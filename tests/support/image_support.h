// FITS images written with CFITSIO for the image tests: the size, the
// header keywords and the pixels as a test chooses them.
#ifndef MIRVO_TESTS_IMAGE_SUPPORT_H
#define MIRVO_TESTS_IMAGE_SUPPORT_H

#include <gtest/gtest.h>

#include <fitsio.h>

#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace image_test {

// The alternative held by `value` decides whether a number or a text is written to the header.
struct Keyword {
    std::string name;
    std::variant<double, std::string> value;
};

class TempDir : public mirvo_test::TempDir {
  public:
    TempDir() : mirvo_test::TempDir("mirvo_image_test") {}
};

// The axes are in FITS order, fastest first: {4, 3} goes with 12 pixels, of which the first 4 form
// the first row.
struct FitsSpec {
    std::vector<long> axes;
    std::vector<double> pixels; // in file order
    std::vector<Keyword> keywords;
    bool inExtension = false; // an empty primary HDU and the image in HDU 2
    int bitpix = DOUBLE_IMG;
};

// One status runs through all the calls. After a failure CFITSIO skips the later writes, so the
// single assertion at the end is enough. It ends only this function; the calling test goes on
// unless it checks for a fatal failure.
inline void writeFits(const std::string &path, const FitsSpec &spec) {
    fitsfile *f = nullptr;
    int status = 0;
    // fits_create_file fails when the file already exists.
    std::filesystem::remove(path);
    fits_create_file(&f, path.c_str(), &status);
    std::vector<long> axes = spec.axes;
    if (spec.inExtension) {
        fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
        fits_create_img(f, spec.bitpix, static_cast<int>(axes.size()), axes.data(), &status);
        char extname[] = "MODEL";
        fits_write_key(f, TSTRING, "EXTNAME", extname, nullptr, &status);
    } else {
        fits_create_img(f, spec.bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    }
    // The HDU created last is current, so the keywords land beside the image. Updating replaces an
    // existing key: an EXTNAME given here takes the place of "MODEL".
    for (const Keyword &k : spec.keywords) {
        if (const double *d = std::get_if<double>(&k.value)) {
            double value = *d;
            fits_update_key(f, TDOUBLE, k.name.c_str(), &value, nullptr, &status);
        } else {
            std::string text = std::get<std::string>(k.value);
            fits_update_key(f, TSTRING, k.name.c_str(), text.data(), nullptr, &status);
        }
    }
    if (!spec.pixels.empty()) {
        std::vector<double> pixels = spec.pixels;
        // Pixels are handed over as doubles from element 1, and CFITSIO converts them to `bitpix`.
        fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    }
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << "writing " << path;
}

} // namespace image_test

#endif
