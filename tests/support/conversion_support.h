// Test fixtures of the conversion: UV tables built row by row, a fresh
// temporary directory, and OIFITS files read back through CFITSIO.
#ifndef MIRVO_TESTS_CONVERSION_SUPPORT_H
#define MIRVO_TESTS_CONVERSION_SUPPORT_H

#include "support/temp_dir.h"

#include <complex>
#include <string>
#include <vector>

namespace convtest {

// One UV-table row: (u, v) in metres, date (MJD) and time of day (s), the
// two station numbers and, per channel, a visibility and a weight.
struct UvRow {
    float u = 0;
    float v = 0;
    float date = 0;
    float time = 0;
    float station1 = 0;
    float station2 = 0;
    std::vector<std::complex<float>> vis;
    std::vector<float> weight;
};

// Rows of 7 leading values and (re, im, weight) per channel.
struct UvTable {
    explicit UvTable(int channels) : nbWlen(channels) {}
    int nbWlen;
    std::vector<float> data;
    int rowLength() const { return 7 + 3 * nbWlen; }
    int nbRows() const { return static_cast<int>(data.size()) / rowLength(); }
    void add(const UvRow &row);
    float *row(int r) { return data.data() + static_cast<std::size_t>(r) * rowLength(); }
};

// A directory of its own under the system's temporary directory, removed
// with everything in it at the end of the test.
class TempDir : public mirvo_test::TempDir {
  public:
    TempDir() : mirvo_test::TempDir("mirvo-conv") {}
};

void writeText(const std::string &path, const std::string &contents);

// Reads an OIFITS file back; every failure throws std::runtime_error with
// CFITSIO's status text.
class FitsFile {
  public:
    explicit FitsFile(const std::string &path);
    ~FitsFile();
    FitsFile(const FitsFile &) = delete;
    FitsFile &operator=(const FitsFile &) = delete;

    // EXTNAME of every extension, in file order.
    std::vector<std::string> extensions();
    bool has(const std::string &extname) { return moveTo(extname, false); }
    // Makes the extension current; throws when it is missing.
    void select(const std::string &extname) { moveTo(extname, true); }
    void selectPrimary();

    long rows();
    // Cell values of a column, row after row (repeat values per row); FITS
    // nulls read as NaN (doubles) and the nulls' flags are in `nulls`.
    std::vector<double> doubles(const std::string &column, std::vector<char> *nulls = nullptr);
    std::vector<int> ints(const std::string &column);
    std::vector<std::string> strings(const std::string &column);
    std::string keyword(const std::string &key);
    int repeat(const std::string &column);

  private:
    bool moveTo(const std::string &extname, bool required);
    int columnNumber(const std::string &column);
    void *fits_ = nullptr;
};

} // namespace convtest

#endif
