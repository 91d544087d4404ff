// CFITSIO as mirvo links it serves local files; a URL whose driver would
// need libcurl fails with CFITSIO's error status instead of fetching or
// crashing.
#include <fitsio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(LocalFitsio, UrlsThatNeedLibcurlAreRefused) {
    const char *const urls[] = {
        "https://127.0.0.1:1/data.fits",
        "ftps://127.0.0.1:1/data.fits",
        "https://127.0.0.1:1/data.fits.gz",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        fitsfile *file = nullptr;
        int status = 0;
        EXPECT_NE(fits_open_file(&file, url, READONLY, &status), 0);
        EXPECT_NE(status, 0);
        if (file != nullptr) {
            int closeStatus = 0;
            fits_close_file(file, &closeStatus);
        }
        // CFITSIO keeps one message stack for the whole process, so clearing it stops one URL's
        // messages from turning up under the next.
        fits_clear_errmsg();
    }
}

TEST(LocalFitsio, LocalFilesStillWork) {
    const std::string path = ::testing::TempDir() + "local_fitsio.fits";
    // fits_create_file refuses a name that already exists, so a file left by an aborted run has to
    // go first.
    std::remove(path.c_str());
    fitsfile *file = nullptr;
    int status = 0;
    long axes[2] = {3, 2};
    // The create and write calls share one status: once it is nonzero the later ones do no work
    // and pass it on, so a single check after the close catches an error from any step.
    fits_create_file(&file, path.c_str(), &status);
    fits_create_img(file, DOUBLE_IMG, 2, axes, &status);
    double pixels[6] = {1, 2, 3, 4, 5, 6};
    fits_write_img(file, TDOUBLE, 1, 6, pixels, &status);
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0);

    fits_open_file(&file, path.c_str(), READONLY, &status);
    double back[6] = {};
    int anyNull = 0;
    fits_read_img(file, TDOUBLE, 1, 6, nullptr, back, &anyNull, &status);
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0);
    // DOUBLE_IMG stores 64-bit values unrounded, so exact equality holds.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back[i], pixels[i]);
    std::remove(path.c_str());
}

} // namespace
