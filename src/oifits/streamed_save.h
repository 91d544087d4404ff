// Saving an OIFITS file whose data tables arrive in slices.
//
// The conversion knows every table's size before it computes a row: the
// rows of its UV table, and the closures from a counting pass. It opens the
// file with those sizes, which writes the small tables, and then writes the
// rows of each data table slice by slice at their final place: either table
// after table in the file's order, or in whatever order it computes them
// once every data table has been created with all its rows.
// The file equals the one mirvoSaveOiFile writes from the whole records
// (same tables, layouts, encoders and messages); it is staged and put in
// place the same way, and removed again unless finished.
#ifndef MIRVO_OIFITS_STREAMED_SAVE_H
#define MIRVO_OIFITS_STREAMED_SAVE_H

#include "mirvo/records.h"
#include "oifits/channel_metres.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mirvo {

class StreamedSave {
  public:
    // What the file will hold: the small tables as records, the data tables
    // as row counts (0: no such table) with their channels and the date of
    // their first row (the records' dateObs).
    struct Tables {
        OiArray *array;
        OiTarget *target;
        Wavelength *wave;
        std::int64_t visRows;
        std::int64_t vis2Rows;
        std::int64_t vis3Rows;
        int nbWlen;
        const char *dateObs;
        // Row images encoded at the same time; the bytes do not depend on
        // it.
        int threads = 1;
        // The rows come table after table in the file's order (OI_VIS,
        // OI_VIS2, OI_T3), each table whole before the next: unless the
        // file can reserve the tables' space, each table is then created as
        // its first rows come. Otherwise every table is created at open and
        // the rows may come in any order.
        bool inFileOrder = false;
        // The times of the file's rows, each once, and their integration
        // time (s): the rows of OI_FLUX when mirvoSetOiFlux asks for it.
        std::vector<double> times = {};
        float intTime = 0;
        // The channels in metres, written instead of the wave record's.
        ChannelMetres exact{};
    };

    StreamedSave();
    ~StreamedSave();
    StreamedSave(const StreamedSave &) = delete;
    StreamedSave &operator=(const StreamedSave &) = delete;

    // Stages the file, writes OI_ARRAY, OI_TARGET and OI_WAVELENGTH and
    // creates the data tables. Failures are reported as mirvoSaveOiFile
    // reports them.
    CompletionStatus open(const char *path, const Tables &tables, char *errMsg);

    // Writes the slice's entries (nbFrames x nbBases, or nbClosures for
    // vis3) at the table's rows at, at + 1, ... (0-based). Like the whole
    // save, the vis and vis3 amplitude fields of the written entries are
    // left blank.
    CompletionStatus writeVis(Vis &slice, std::int64_t at, char *errMsg);
    CompletionStatus writeVis2(const Vis2 &slice, std::int64_t at, char *errMsg);
    CompletionStatus writeVis3(Vis3 &slice, std::int64_t at, char *errMsg);

    // In the file's order a table's slices may instead be encoded ahead of
    // their writing. begin() creates the table (every table before it
    // written), ready for slices of at most `sliceEntries` entries; then
    // each slice is encoded into one of `buffers` buffers, on any thread, while the
    // caller's thread writes another buffer with writeEncoded(). The
    // slice must stay as it is until its buffer is written.
    static constexpr int buffers = 6;
    enum class Table { vis, vis2, vis3 };
    CompletionStatus begin(Table table, std::int64_t sliceEntries, char *errMsg);
    void encode(Vis &slice, int buffer);
    void encode(const Vis2 &slice, int buffer);
    void encode(Vis3 &slice, int buffer);
    CompletionStatus writeEncoded(Vis &slice, int buffer, std::int64_t at, char *errMsg);
    CompletionStatus writeEncoded(const Vis2 &slice, int buffer, std::int64_t at, char *errMsg);
    CompletionStatus writeEncoded(Vis3 &slice, int buffer, std::int64_t at, char *errMsg);

    // Fails the save as the first data table in the file fails on a station
    // number beyond its 16-bit column, before any row is written.
    CompletionStatus refuseStationIndex(char *errMsg);

    // Completes the primary header, closes the file and puts it in place.
    CompletionStatus finish(char *errMsg);

    // Bytes of the data tables' rows written so far.
    std::int64_t bytesWritten() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether saves opened from now on reserve their tables' space where the file
// can (the default); returns the previous setting. Tests turn it off to write
// as on a file system without fallocate.
bool setReservedTables(bool reserve);

} // namespace mirvo

#endif
