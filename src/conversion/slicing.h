// How the conversion slices its table and how many threads it uses; for the
// tests that compare the sliced conversion with the whole-records one.
#ifndef MIRVO_CONVERSION_SLICING_H
#define MIRVO_CONVERSION_SLICING_H

namespace mirvo {

// Rows per slice from the next conversion on: a positive number forces that
// many rows (and closures) per slice; 0 converts the whole table into
// records saved by mirvoSaveOiFile at once; a negative number (the initial
// setting) sizes the slices from the channel count so that a conversion's
// working memory stays bounded.
void setConversionSliceRows(long rows);

// Threads of the work whose results do not depend on them (the
// differential-visibility synthesis): a positive number forces that many;
// 0 (the initial setting) takes the machine's, up to 8.
void setConversionThreads(int threads);

} // namespace mirvo

#endif
